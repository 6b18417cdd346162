#include "support/challenge_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zeb::test {
bool ChallengeServer::Start(const std::string& challenge) {
    if (!process_.Start("/usr/bin/python3",
                        {SupportScriptPath("challenge_server.py"), dir_.path(), challenge}, {},
                        dir_.path() + "/server"))
        return false;
    if (!WaitUntil([&] { return std::ifstream(dir_.path() + "/port").good(); }, 20000))
        return false;
    std::ifstream(dir_.path() + "/port") >> port_;
    return port_ > 0;
}

std::vector<ChallengeServer::Request> ChallengeServer::TakeRequests() {
    std::vector<Request> out;
    const std::string path = dir_.path() + "/requests";
    {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            Request r;
            fields >> r.connection >> r.method >> r.scheme >> r.status;
            out.push_back(r);
        }
    }
    std::filesystem::remove(path);
    return out;
}

const std::vector<ChallengeCase>& ChallengeCases() {
    static const std::vector<ChallengeCase> cases = {{"basic", false, nullptr},
                                                     {"basic", true, "Basic"},
                                                     {"digest", false, "Digest"},
                                                     {"both", false, "Digest"},
                                                     {"both", true, "Digest"}};
    return cases;
}

void ChallengeServer::ExpectCredentialsOnlyAfterChallenge(const char* answer) {
    bool challenged = false;
    int answered = 0;
    for (const Request& r : TakeRequests()) {
        SCOPED_TRACE(r.method + " " + r.scheme);
        if (r.scheme != "-") {
            EXPECT_TRUE(challenged) << "credentials before a challenge";
            EXPECT_EQ(r.scheme, answer != nullptr ? answer : "-");
            ++answered;
        }
        challenged = challenged || r.status == 401;
    }
    EXPECT_TRUE(challenged);
    EXPECT_EQ(answered > 0, answer != nullptr);
}

}  // namespace zeb::test
