// The web server's ONVIF routes' logic against the simulator: a camera's
// profiles with their stream addresses, clear refusals, and the per-camera file
// the recorder reads back.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/onvif_camera_file.h"
#include "onvif/client.h"
#include "sim_peer.h"
#include "support/temp_dir.h"
#include "webserver/onvif_api.h"

namespace zeb::web {
namespace {

class OnvifWebApi : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Start({"--media2", "--rtsp", "rtsp://127.0.0.1:8554/{profile}",
                                "--manufacturer", "Acme", "--model", "Cam \"9\""}));
        std::filesystem::create_directories(dir_ / "ZEB NVR/Web/xml");
    }
    OnvifApi Api(bool allowLoopback = true) {
        return OnvifApi(onvif::MakeOnvifClient(), dir_ / "ZEB NVR/Web/xml",
                        onvif::AddressPolicy{allowLoopback, {}});
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(sim_.HttpPort()); }

    test::OnvifSimPeer sim_;
    test::TempDir dir_;
};

TEST_F(OnvifWebApi, ProfilesWithTheirStreamAddresses) {
    OnvifAnswer a = Api().Profiles(Address(), "admin", "secret");
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.json.find("\"manufacturer\":\"Acme\""), std::string::npos) << a.json;
    EXPECT_NE(a.json.find("\"model\":\"Cam \\\"9\\\"\""), std::string::npos) << a.json;
    EXPECT_NE(
        a.json.find(
            "{\"token\":\"main\",\"name\":\"MainStream\",\"encoding\":\"H264\",\"width\":1280,"
            "\"height\":720,\"media2\":false,\"uri\":\"rtsp://127.0.0.1:8554/main\"}"),
        std::string::npos)
        << a.json;
    EXPECT_NE(a.json.find("\"encoding\":\"H265\""), std::string::npos) << a.json;
    EXPECT_NE(a.json.find("\"deviceUrl\":\"" + sim_.DeviceUrl() + "\""), std::string::npos);
    EXPECT_EQ(a.json.find("secret"), std::string::npos);
    // A found camera's device address serves as well.
    EXPECT_EQ(Api().Profiles(sim_.DeviceUrl(), "admin", "secret").status, 200);
}

TEST_F(OnvifWebApi, RefusalsAreClear) {
    struct Case {
        const char* name;
        std::string address, password;
        bool allowLoopback;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {"wrong password", Address(), "wrong", true, 502,
         "camera refused the credentials (ter:NotAuthorized)"},
        {"loopback in production", Address(), "secret", false, 502, "address refused (loopback)"},
        {"host name", "camera.local", "secret", true, 400,
         "The camera address must be IPv4[:port]."},
        {"user part", "http://a:b@127.0.0.1/onvif/device_service", "secret", true, 400,
         "The camera address must be IPv4[:port]."},
    };
    for (const Case& c : cases) {
        OnvifAnswer a = Api(c.allowLoopback).Profiles(c.address, "admin", c.password);
        EXPECT_EQ(a.status, c.status) << c.name;
        EXPECT_EQ(a.json, std::string("{\"ok\":false,\"error\":\"") + c.error + "\"}") << c.name;
    }
}

TEST_F(OnvifWebApi, CameraSettingsFileIsWhatTheRecorderReads) {
    OnvifApi api = Api();
    OnvifAnswer a = api.SaveCamera("7", sim_.DeviceUrl(), "main", "both");
    ASSERT_EQ(a.status, 200) << a.json;
    auto entry = config::ReadOnvifCamera(dir_.path(), 7);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->deviceUrl, sim_.DeviceUrl());
    EXPECT_EQ(entry->profile, "main");
    EXPECT_EQ(entry->events, config::OnvifEventSource::kBoth);
    struct Case {
        std::string ch, url, profile, events;
    };
    const Case bad[] = {
        {"0", sim_.DeviceUrl(), "main", "both"},      {"33", sim_.DeviceUrl(), "main", "both"},
        {"7x", sim_.DeviceUrl(), "main", "both"},     {"7", "ftp://x/", "main", "both"},
        {"7", sim_.DeviceUrl(), "a<b", "both"},       {"7", sim_.DeviceUrl(), "main", "always"},
        {"7", "http://u:p@1.2.3.4/", "main", "both"},
    };
    for (const Case& c : bad)
        EXPECT_EQ(api.SaveCamera(c.ch, c.url, c.profile, c.events).status, 400)
            << c.ch << " " << c.url << " " << c.profile << " " << c.events;
}

}  // namespace
}  // namespace zeb::web
