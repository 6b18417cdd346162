// Logging in to the web server over HTTP in tests: the session cookie and the
// CSRF token of a first-use password setup.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

namespace zeb::test {

struct WebLogin {
    std::string cookie;  // "zeb_session=…"
    std::string csrf;

    httplib::Headers Headers(bool withToken = true) const {
        httplib::Headers h{{"Cookie", cookie}};
        if (withToken) h.emplace("X-CSRF-Token", csrf);
        return h;
    }
};

// Sets the first password (or logs in with path "/api/login"); empty cookie on failure.
inline WebLogin LogInOverHttp(httplib::Client& client, const std::string& password,
                              const char* path = "/api/setup") {
    WebLogin login;
    auto res = client.Post(path, httplib::Params{{"password", password}});
    if (!res || res->status != 200) {
        ADD_FAILURE() << "login refused: " << (res ? res->body : "no answer");
        return login;
    }
    std::string cookie = res->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos);
    login.cookie = cookie.substr(0, cookie.find(';'));
    std::size_t at = res->body.find("\"csrf\":\"");
    if (at != std::string::npos) login.csrf = res->body.substr(at + 8, 64);
    EXPECT_EQ(login.csrf.size(), 64u);
    return login;
}

}  // namespace zeb::test
