// httplib's request handling over the connections that the gate has read ahead.
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "webserver/connection_gate.h"

namespace zeb::web {

class GatedHttpServer : public httplib::Server {
  public:
    GatedHttpServer(platform::IClock& clock, int ioTimeoutMs)
        : clock_(clock), ioTimeoutMs_(ioTimeoutMs) {}
    // Serves the request at the front of c.buffered; true keeps the connection open.
    bool Serve(GateConnection& c);
    // httplib streams a content provider's body only while it has a listening socket of its
    // own; the gate holds the real one, so this stands in for it from Bind to Stop.
    void SetServing(bool serving);
    // GET requests of these paths get no overall deadline: a long-lived streamed answer, each
    // of whose writes must still go out within the I/O time-out.
    void AddOpenEndedPath(std::string path) { openEndedPaths_.push_back(std::move(path)); }

  private:
    bool OpenEnded(const std::string& head) const;

    platform::IClock& clock_;
    int ioTimeoutMs_;
    std::vector<std::string> openEndedPaths_;
};

}  // namespace zeb::web
