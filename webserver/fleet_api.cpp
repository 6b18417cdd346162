#include "webserver/fleet_api.h"

#include <httplib.h>

#include <ctime>
#include <memory>
#include <vector>

#include "archive/archive_check.h"
#include "archive/archive_settings.h"
#include "archive/fleet.h"
#include "archive/recorder_id.h"
#include "webserver/json_answer.h"

namespace zeb::web {
namespace {

constexpr int kFleetTimeoutMs = 10000;

}  // namespace

bool FleetAnswer(s3link::IObjectStore& store, const std::string& selfId, std::int64_t nowUtc,
                 std::string& body, std::string& error) {
    std::vector<archive::FleetRegistration> fleet;
    int refused = 0;
    if (s3link::Status s = archive::ReadFleet(store, fleet, refused); !s.ok()) {
        error = "The fleet could not be read from the archive. " + archive::PlainReason(s);
        return false;
    }
    body = "{\"ok\":true,\"enabled\":true,\"self\":" + platform::JsonString(selfId) +
           ",\"now\":" + std::to_string(nowUtc) + ",\"refused\":" + std::to_string(refused) +
           ",\"recorders\":[";
    for (std::size_t i = 0; i < fleet.size(); ++i) {
        const archive::FleetRegistration& r = fleet[i];
        const bool stale = nowUtc - r.lastSeenUtc > archive::kFleetStaleSeconds;
        body +=
            (i == 0 ? "" : ",") + archive::FleetRegistrationJson(
                                      r, std::string(",\"stale\":") + (stale ? "true" : "false") +
                                             ",\"self\":" + (r.id == selfId ? "true" : "false"));
    }
    body += "]}";
    return true;
}

void HandleFleet(const std::string& nvrFolder, httplib::Response& res) {
    const archive::ArchiveSettings s =
        archive::LoadArchiveSettings(nvrFolder + "/" + archive::kArchiveFileName);
    if (!s.enabled || !archive::CheckArchiveSettings(s).empty()) {
        SendJson(res, 200, "{\"ok\":true,\"enabled\":false,\"recorders\":[]}");
        return;
    }
    s3link::StoreConfig config = archive::ToStoreConfig(s);
    config.timeoutMs = kFleetTimeoutMs;
    const std::unique_ptr<s3link::IObjectStore> store = s3link::OpenObjectStore(config);
    std::string body;
    std::string error;
    if (!FleetAnswer(*store, archive::RecorderId(nvrFolder),
                     static_cast<std::int64_t>(std::time(nullptr)), body, error)) {
        SendError(res, 502, error);
        return;
    }
    SendJson(res, 200, body);
}

}  // namespace zeb::web
