// A camera that asks for credentials, on loopback (challenge_server.py): it answers every
// request but an RTSP OPTIONS with a 401 and its challenge when the request has no
// Authorization, with a 404 when it has one, and records each request's scheme.
#pragma once

#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace zeb::test {

// A challenge, whether the client may answer Basic, and the scheme that must answer it
// (null: none, the credentials are kept back).
struct ChallengeCase {
    const char* challenge;
    bool allowBasic;
    const char* answer;
};
// Basic alone (allowed or not), Digest alone, both (allowed or not).
const std::vector<ChallengeCase>& ChallengeCases();

class ChallengeServer {
  public:
    struct Request {
        int connection = 0;  // counted from 1
        std::string method;
        std::string scheme;  // of the Authorization header, "-" without one
        int status = 0;      // of the answer
    };

    // challenge: "basic", "digest" or "both" (Basic and Digest offered together). Waits
    // until the server listens.
    bool Start(const std::string& challenge);
    int port() const { return port_; }
    std::string StdErr() const { return process_.StdErr(); }
    // The requests so far, in order; taking them starts a new list.
    std::vector<Request> TakeRequests();
    // Takes the requests and checks them: none has credentials before a 401 asked for them,
    // each with credentials names answer, and some have them unless answer is null.
    void ExpectCredentialsOnlyAfterChallenge(const char* answer);
    ~ChallengeServer() { process_.Kill(); }

  private:
    TempDir dir_;
    ChildProcess process_;
    int port_ = 0;
};

}  // namespace zeb::test
