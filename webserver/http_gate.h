// httplib's request handling over the connections that the gate has read ahead.
#pragma once

#include <httplib.h>

#include "platform/clock.h"
#include "webserver/connection_gate.h"

namespace zeb::web {

class GatedHttpServer : public httplib::Server {
  public:
    GatedHttpServer(platform::IClock& clock, int ioTimeoutMs)
        : clock_(clock), ioTimeoutMs_(ioTimeoutMs) {}
    // Serves the request at the front of c.buffered; true keeps the connection open.
    bool Serve(GateConnection& c);

  private:
    platform::IClock& clock_;
    int ioTimeoutMs_;
};

}  // namespace zeb::web
