// Logging in to the web server over HTTP in tests: the session cookie and the
// CSRF token of a login or of a first-use password setup.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>

#include <fstream>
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

// The first-use setup code that the web server of a "ZEB NVR" folder wrote.
inline std::string SetupCodeOf(const std::string& nvrFolder) {
    std::ifstream in(nvrFolder + "/WebServer/setup-code");
    std::string code;
    std::getline(in, code);
    return code;
}

// Binds a client's sockets to one loopback source address before they connect.
inline void FromAddress(httplib::Client& client, const std::string& address) {
    client.set_socket_options([address](socket_t sock) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
        bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    });
}

// Logs in (or, with path "/api/setup" and its code, sets the first password), as user when
// one is given; empty cookie on failure.
inline WebLogin LogInOverHttp(httplib::Client& client, const std::string& password,
                              const char* path = "/api/login", const std::string& code = {},
                              const std::string& user = {}) {
    WebLogin login;
    httplib::Params params{{"password", password}};
    if (!code.empty()) params.emplace("code", code);
    if (!user.empty()) params.emplace("user", user);
    auto res = client.Post(path, params);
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
