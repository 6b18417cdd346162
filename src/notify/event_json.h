// An event of the recorder as the web API and the notifications name it.
#pragma once

#include <cstdint>
#include <string>

namespace zeb::notify {

// The words of an FS_EVENT_* code ("motion", "camera_lost", ...); "event" for another code.
const char* EventKindName(int type);

// {"ch":N,"type":T,"kind":"…","t":<UTC ms>,"time":"<UTC ISO>","snapshot":"<webUrl>/api/events/
// snapshot?ch=N&t=<ms of its second>"}; ch is 1-based.
std::string EventJson(int ch, int type, std::int64_t utcMs, const std::string& webUrl);

}  // namespace zeb::notify
