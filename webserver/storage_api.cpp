#include "webserver/storage_api.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <map>

#include "recvault/reader.h"
#include "webserver/json_answer.h"
#include "webserver/xml_files.h"

namespace zeb::web {
namespace {

std::string Days(double days) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", days);
    return buf;
}

std::string Bool(bool b) {
    return b ? "true" : "false";
}

std::string Field(const Entry& e, const char* key) {
    auto it = e.find(key);
    return it == e.end() ? std::string() : it->second;
}

}  // namespace

double BytesPerDay(std::int64_t bytes, std::int64_t lastDayBytes, std::int64_t spanMs) {
    if (spanMs >= kDayMs) return static_cast<double>(lastDayBytes);
    if (spanMs <= 0) return 0;
    return static_cast<double>(bytes) * static_cast<double>(kDayMs) / static_cast<double>(spanMs);
}

std::vector<ChannelUse> StorageApi::ChannelsOf(const std::string& storeFolder) {
    recvault::StoreReader reader;
    if (!reader.Open(storeFolder)) return {};
    const std::vector<recvault::SegmentRow> rows =
        reader.Segments(0, std::numeric_limits<std::int64_t>::min() / 2,
                        std::numeric_limits<std::int64_t>::max() / 2);
    std::map<int, ChannelUse> channels;
    for (const recvault::SegmentRow& row : rows) {
        ChannelUse& c = channels[row.chNo];
        if (c.bytes == 0 && c.toUtcMs == 0) c = {row.chNo, 0, row.startUtcMs, row.endUtcMs, 0};
        c.bytes += row.bytes;
        c.fromUtcMs = std::min(c.fromUtcMs, row.startUtcMs);
        c.toUtcMs = std::max(c.toUtcMs, row.endUtcMs);
    }
    // The rows come by start: the last day is known once every end is.
    for (const recvault::SegmentRow& row : rows) {
        ChannelUse& c = channels[row.chNo];
        if (row.startUtcMs >= c.toUtcMs - kDayMs) c.lastDayBytes += row.bytes;
    }
    std::vector<ChannelUse> out;
    for (const auto& [ch, use] : channels) out.push_back(use);
    return out;
}

void StorageApi::Handle(const httplib::Request&, httplib::Response& res) const {
    if (!drives_) {
        SendError(res, 503, "Drive figures are not available: the web server has no drive table.");
        return;
    }
    const bool recycle =
        FirstElementText(xmlFolder_ + "/system.xml", "DiskRecycleEn").value_or("") == "1";
    std::string list;
    for (const Entry& e :
         ReadEntries(xmlFolder_ + "/storage.xml", "storage").value_or(std::vector<Entry>{})) {
        const std::string name = Field(e, "DrvName");
        if (name.size() != 1) continue;
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        if (letter < 'A' || letter > 'Z') continue;
        std::string item = "{\"letter\":" + platform::JsonString(std::string(1, letter)) +
                           ",\"enabled\":" + Bool(Field(e, "DrvEn") == "1") +
                           ",\"label\":" + platform::JsonString(Field(e, "DrvDesc"));
        std::optional<platform::DriveInfo> drive = drives_->FindDrive(letter);
        std::uint64_t total = 0, free = 0;
        const bool sized = drive && drives_->FreeSpace(letter, &total, &free);
        item += ",\"present\":" + Bool(drive.has_value()) +
                ",\"mount\":" + platform::JsonString(drive ? drive->mountPath : "");
        if (sized)
            item += ",\"total\":" + std::to_string(total) +
                    ",\"used\":" + std::to_string(total - std::min(free, total)) +
                    ",\"free\":" + std::to_string(free);
        const std::string folder = drive ? drives_->RecordFolder(letter) : "";
        const std::vector<ChannelUse> channels =
            folder.empty() ? std::vector<ChannelUse>{} : ChannelsOf(folder);
        std::int64_t recorded = 0, from = 0, to = 0;
        double rate = 0;
        std::string cams;
        for (const ChannelUse& c : channels) {
            const double perDay = BytesPerDay(c.bytes, c.lastDayBytes, c.toUtcMs - c.fromUtcMs);
            recorded += c.bytes;
            rate += perDay;
            from = from == 0 ? c.fromUtcMs : std::min(from, c.fromUtcMs);
            to = std::max(to, c.toUtcMs);
            cams += std::string(cams.empty() ? "" : ",") + "{\"ch\":" + std::to_string(c.ch) +
                    ",\"bytes\":" + std::to_string(c.bytes) +
                    ",\"from\":" + std::to_string(c.fromUtcMs) +
                    ",\"to\":" + std::to_string(c.toUtcMs) +
                    ",\"daysKept\":" + Days(static_cast<double>(c.toUtcMs - c.fromUtcMs) / kDayMs) +
                    ",\"bytesPerDay\":" + std::to_string(static_cast<std::int64_t>(perDay)) + "}";
        }
        item += ",\"recorded\":" + std::to_string(recorded) + ",\"from\":" + std::to_string(from) +
                ",\"to\":" + std::to_string(to) +
                ",\"daysKept\":" + Days(static_cast<double>(to - from) / kDayMs) +
                ",\"bytesPerDay\":" + std::to_string(static_cast<std::int64_t>(rate));
        // With recycling the drive keeps what fits once full; without, it fills and stops.
        const bool known = sized && rate > 0;
        item +=
            ",\"daysEstimated\":" +
            (known ? Days(static_cast<double>(free + static_cast<std::uint64_t>(recorded)) / rate)
                   : std::string("null")) +
            ",\"daysUntilFull\":" +
            (known ? Days(static_cast<double>(free) / rate) : std::string("null")) +
            ",\"channels\":[" + cams + "]}";
        list += (list.empty() ? "" : ",") + item;
    }
    SendJson(res, 200, "{\"ok\":true,\"recycle\":" + Bool(recycle) + ",\"drives\":[" + list + "]}");
}

}  // namespace zeb::web
