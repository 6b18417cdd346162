// A web server reading a store's drives, for the tests of the routes over recordings:
// storage.xml naming the drive letters, the server with the drive table, and a client
// logged in through first-use setup.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "webserver/fake_recorder.h"
#include "webserver/http_login.h"
#include "webserver/running_web_server.h"

namespace zeb::test {

struct StoreServer {
    std::unique_ptr<RunningWebServer> server;
    std::unique_ptr<httplib::Client> client;
    WebLogin login;
};

// nvr: a fresh "ZEB NVR" folder; letters: the drives storage.xml names ("CDE").
inline StoreServer StartStoreServer(const std::string& nvr, const std::string& letters,
                                    platform::IWindowDirectory& recorder, platform::IClock& clock,
                                    platform::IDriveTable* drives) {
    std::filesystem::create_directories(nvr + "/Web/xml");
    std::ofstream xml(nvr + "/Web/xml/storage.xml");
    xml << "<?xml version=\"1.0\"?>\r\n<Storage>";
    for (char letter : letters)
        xml << "<storage><DrvName>" << letter << "</DrvName><DrvEn>1</DrvEn></storage>";
    xml << "</Storage>\r\n";
    xml.close();
    StoreServer s;
    s.server = std::make_unique<RunningWebServer>(TestServerOptions(nvr), recorder, clock, nullptr,
                                                  drives);
    s.client = std::make_unique<httplib::Client>("127.0.0.1", s.server->port());
    s.client->set_read_timeout(20, 0);
    s.login = LogInOverHttp(*s.client, "correct horse", "/api/setup", SetupCodeOf(nvr));
    return s;
}

// A server over a fresh "ZEB NVR" folder without drives and a client logged in, for the
// settings routes; Get answers a route that needs a session (401 without one checked).
struct SettingsServer {
    std::string Folder() const { return dir / "ZEB NVR"; }
    std::string Get(const std::string& path) {
        auto res = client.Get(path);
        EXPECT_TRUE(res && res->status == 401) << path;
        res = client.Get(path, login.Headers(false));
        return res && res->status == 200 ? res->body : std::string();
    }

    TempDir dir;
    FakeClock clock;
    FakeRecorder recorder;
    StoreServer started = StartStoreServer(dir / "ZEB NVR", "", recorder, clock, nullptr);
    httplib::Client& client = *started.client;
    const WebLogin& login = started.login;
};

}  // namespace zeb::test
