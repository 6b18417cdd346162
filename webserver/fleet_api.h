// The fleet for the web client: the registrations of every recorder archiving into the same
// bucket (this one among them), each marked stale when it was last seen too long ago.
#pragma once

#include <cstdint>
#include <string>

#include "contracts/object_store.h"
#include "webserver/httplib_fwd.h"

namespace zeb::web {

// GET /api/fleet: the bucket of nvrFolder's archive.conf; {"ok":true,"enabled":false} while
// archiving is off.
void HandleFleet(const std::string& nvrFolder, httplib::Response& res);

// The answer's body for the registrations in store at nowUtc (seconds); false (error set,
// in plain words) when the bucket could not be read.
bool FleetAnswer(s3link::IObjectStore& store, const std::string& selfId, std::int64_t nowUtc,
                 std::string& body, std::string& error);

}  // namespace zeb::web
