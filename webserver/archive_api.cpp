#include "webserver/archive_api.h"

#include <httplib.h>

#include <charconv>

#include "archive/archive_check.h"
#include "archive/archive_settings.h"
#include "archive/recorder_id.h"
#include "webserver/command_text.h"
#include "webserver/json_answer.h"
#include "webserver/web_files.h"

namespace zeb::web {
namespace {

constexpr int kTestTimeoutMs = 10000;

std::string SettingsFile(const std::string& nvrFolder) {
    return nvrFolder + "/" + archive::kArchiveFileName;
}

std::string SettingsJson(const archive::ArchiveSettings& s, const std::string& recorderId) {
    auto flag = [](bool b) { return b ? "true" : "false"; };
    using platform::JsonString;
    return std::string("{\"ok\":true,\"enabled\":") + flag(s.enabled) +
           ",\"endpoint\":" + JsonString(s.endpoint) + ",\"region\":" + JsonString(s.region) +
           ",\"bucket\":" + JsonString(s.bucket) + ",\"accessKey\":" + JsonString(s.accessKey) +
           ",\"secretKeySet\":" + flag(!s.secretKey.empty()) +
           ",\"verifyTls\":" + flag(s.verifyTls) +
           ",\"maxBytesPerSec\":" + std::to_string(s.maxBytesPerSec) +
           ",\"archiveDays\":" + std::to_string(s.archiveDays) +
           ",\"publicUrl\":" + JsonString(s.publicUrl) +
           ",\"recorderId\":" + JsonString(recorderId) + "}";
}

// The stored settings with the form's fields over them. False when a number is not one.
bool FormSettings(const std::string& nvrFolder, const httplib::Request& req,
                  archive::ArchiveSettings& s) {
    s = archive::LoadArchiveSettings(SettingsFile(nvrFolder));
    auto text = [&req](const char* name) { return req.get_param_value(name); };
    s.enabled = text("enabled") == "1";
    s.endpoint = text("endpoint");
    s.region = text("region").empty() ? archive::kDefaultRegion : text("region");
    s.bucket = text("bucket");
    s.accessKey = text("accessKey");
    if (!text("secretKey").empty()) s.secretKey = text("secretKey");
    if (text("secretKeyClear") == "1") s.secretKey.clear();
    s.verifyTls = text("verifyTls") != "0";
    s.publicUrl = text("publicUrl");
    const std::optional<int> days = ParseInt(text("archiveDays"), 0, archive::kMaxArchiveDays);
    const std::string cap = text("maxBytesPerSec");
    s.maxBytesPerSec = 0;
    if (!cap.empty()) {
        const auto [end, ec] =
            std::from_chars(cap.data(), cap.data() + cap.size(), s.maxBytesPerSec);
        if (ec != std::errc() || end != cap.data() + cap.size() || s.maxBytesPerSec < 0)
            return false;
    }
    s.archiveDays = days.value_or(0);
    return days.has_value() || text("archiveDays").empty();
}

// The form's settings, checked as for saving (forTest: as archiving needs them); false after
// a refusal was answered.
bool CheckedForm(const std::string& nvrFolder, const httplib::Request& req, httplib::Response& res,
                 bool forTest, archive::ArchiveSettings& s) {
    if (!FormSettings(nvrFolder, req, s)) {
        SendError(res, 400, "Give the bandwidth cap and the archive days as whole numbers.");
        return false;
    }
    if (forTest) s.enabled = true;
    if (const std::string problem = archive::CheckArchiveSettings(s); !problem.empty()) {
        SendError(res, 400, problem);
        return false;
    }
    return true;
}

}  // namespace

void HandleArchiveGet(const std::string& nvrFolder, httplib::Response& res) {
    SendJson(res, 200,
             SettingsJson(archive::LoadArchiveSettings(SettingsFile(nvrFolder)),
                          archive::RecorderId(nvrFolder)));
}

void HandleArchiveSet(const std::string& nvrFolder, const httplib::Request& req,
                      httplib::Response& res) {
    archive::ArchiveSettings s;
    if (!CheckedForm(nvrFolder, req, res, false, s)) return;
    if (!WriteFileAtomic(SettingsFile(nvrFolder), archive::FormatArchiveSettings(s))) {
        SendError(res, 500, "The archive settings could not be stored.");
        return;
    }
    SendJson(res, 200, SettingsJson(s, archive::RecorderId(nvrFolder)));
}

void HandleArchiveTest(const std::string& nvrFolder, const httplib::Request& req,
                       httplib::Response& res) {
    archive::ArchiveSettings s;
    if (!CheckedForm(nvrFolder, req, res, true, s)) return;
    const std::string recorderId = archive::RecorderId(nvrFolder);
    s3link::StoreConfig config = archive::ToStoreConfig(s);
    config.timeoutMs = kTestTimeoutMs;
    const std::unique_ptr<s3link::IObjectStore> store = s3link::OpenObjectStore(config);
    const std::string failure = archive::CheckArchive(*store, recorderId);
    const bool passed = failure.empty();
    SendJson(res, 200,
             std::string("{\"ok\":true,\"passed\":") + (passed ? "true" : "false") +
                 ",\"answer\":" +
                 platform::JsonString(passed ? "The archive works: a test object was written, "
                                               "read back and deleted."
                                             : failure) +
                 "}");
}

}  // namespace zeb::web
