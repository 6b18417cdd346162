// cpp-httplib's request and response, declared for the route headers (httplib.h is large).
#pragma once

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib
