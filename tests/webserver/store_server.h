// A web server reading a store's drives, for the tests of the routes over recordings:
// storage.xml naming the drive letters, the server with the drive table, and a client
// logged in through first-use setup.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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

}  // namespace zeb::test
