#include "notify/event_json.h"

#include <cstdio>

#include "contracts/fs_control.h"
#include "platform/clock.h"
#include "platform/text_rules.h"

namespace zeb::notify {

const char* EventKindName(int type) {
    switch (type) {
        case FS_EVENT_MOTION:
            return "motion";
        case FS_EVENT_SENSOR:
            return "sensor";
        case FS_EVENT_ALARM:
            return "alarm";
        case FS_EVENT_MOTION_END:
            return "motion_end";
        case FS_EVENT_CAMERA_LOST:
            return "camera_lost";
        case FS_EVENT_CAMERA_BACK:
            return "camera_back";
        case FS_EVENT_WRITE_FAILED:
            return "write_failed";
        case FS_EVENT_DRIVE_WARNING:
            return "drive_warning";
        default:
            return "event";
    }
}

std::string EventJson(int ch, int type, std::int64_t utcMs, const std::string& webUrl) {
    const SYSTEMTIME t = platform::UnixMsToUtc(utcMs);
    char iso[64];
    std::snprintf(iso, sizeof(iso), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    std::string base = webUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // The index keeps the event's second: the same picture as the Events page's.
    const std::string snapshot = base + "/api/events/snapshot?ch=" + std::to_string(ch) +
                                 "&t=" + std::to_string(utcMs / 1000 * 1000);
    return "{\"ch\":" + std::to_string(ch) + ",\"type\":" + std::to_string(type) + ",\"kind\":\"" +
           EventKindName(type) + "\",\"t\":" + std::to_string(utcMs) + ",\"time\":\"" + iso +
           "\",\"snapshot\":" + platform::JsonString(snapshot) + "}";
}

}  // namespace zeb::notify
