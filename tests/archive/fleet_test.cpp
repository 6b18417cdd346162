// The fleet registration: the addresses it tells, its text, the owner's thread writing it
// again and again, failures said once per episode, and hostile registrations read back.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "archive/archive_service.h"
#include "archive/archive_settings.h"
#include "archive/fleet.h"
#include "archive/recorder_id.h"
#include "platform/small_file.h"
#include "support/fake_clock.h"
#include "support/fake_object_store.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace zeb::test {
namespace {

constexpr char kId[] = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";

TEST(FleetAddress, WebAddressFromListenAddressOrPublicUrl) {
    struct Case {
        const char* listen;
        bool https;
        int port;
        const char* publicUrl;
        const char* want;
    } cases[] = {
        {"192.168.1.20", false, 8080, "", "http://192.168.1.20:8080/"},
        {"10.0.0.5", true, 8443, "", "https://10.0.0.5:8443/"},
        {"fd00::5", false, 8080, "", "http://[fd00::5]:8080/"},
        {"127.0.0.1", false, 8080, "", ""},  // loopback: nobody else reaches it
        {"", false, 8080, "", ""},           // the web server's default is loopback
        {"0.0.0.0", false, 8080, "", ""},    // any address: which one is not known
        {"::", false, 8080, "", ""},
        {"::1", false, 8080, "", ""},
        {"0.0.0.0", false, 8080, "https://nvr1.example.lan:8443/",
         "https://nvr1.example.lan:8443/"},
        {"10.0.0.5", false, 8080, "http://nvr1.lan/", "http://nvr1.lan/"},  // set: it wins
        {"10.0.0.5", false, 8080, "javascript:alert(1)", ""},
        {"10.0.0.5", false, 0, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(archive::FleetWebAddress(c.listen, c.https, c.port, c.publicUrl), c.want)
            << c.listen << " " << c.publicUrl;
}

TEST(FleetAddress, RelayOnTheWebAddressHost) {
    struct Case {
        const char* web;
        int port;
        const char* want;
    } cases[] = {
        {"http://192.168.1.20:8080/", 8554, "rtsp://192.168.1.20:8554"},
        {"https://nvr1.example.lan/", 554, "rtsp://nvr1.example.lan:554"},
        {"http://[fd00::5]:8080/", 8554, "rtsp://[fd00::5]:8554"},
        {"", 8554, ""},
        {"http://10.0.0.5:8080/", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(archive::FleetRelayAddress(c.web, c.port), c.want);
}

TEST(FleetRegistration, TextRoundTrip) {
    archive::FleetRegistration r{kId,
                                 "Yard \"east\" <b>",
                                 "https://nvr1.lan:8443/",
                                 "rtsp://nvr1.lan:8554",
                                 1766570400,
                                 {{1, "Gate", true, true}, {3, "Dock", false, false}}};
    archive::FleetRegistration back;
    ASSERT_TRUE(archive::ParseFleetRegistration(archive::FleetRegistrationJson(r), back));
    EXPECT_EQ(back, r);
}

TEST(FleetRegistration, HostileTextsRefusedOrCleaned) {
    const std::string id = std::string("\"id\":\"") + kId + "\"";
    struct Case {
        std::string text;
        bool accepted;
    } refused[] = {
        {"", false},
        {"not json {", false},
        {"[1,2]", false},
        {"{" + id + "}", false},                              // no last seen
        {"{\"id\":\"../../etc\",\"lastSeenUtc\":1}", false},  // not a recorder id
        {"{" + id + ",\"lastSeenUtc\":-5}", false},
        {"{" + id + ",\"lastSeenUtc\":1} trailing", false},
        {"{" + id + ",\"lastSeenUtc\":1,\"x\":" + std::string(50, '[') + std::string(50, ']') + "}",
         false},                                                       // nested too deep
        {"{" + id + ",\"lastSeenUtc\":1,\"name\":\"a\x01\"}", false},  // raw control character
        {"{" + id + ",\"lastSeenUtc\":1," + "\"name\":\"" + std::string(70000, 'x') + "\"}", false},
        {"{" + id + ",\"lastSeenUtc\":1}", true},
    };
    for (const Case& c : refused) {
        archive::FleetRegistration r;
        EXPECT_EQ(archive::ParseFleetRegistration(c.text, r), c.accepted) << c.text.substr(0, 80);
    }

    archive::FleetRegistration r;
    ASSERT_TRUE(archive::ParseFleetRegistration(
        "{" + id + ",\"lastSeenUtc\":1,\"name\":\"A\\u0007B" + std::string(100, 'n') +
            "\",\"url\":\"javascript:alert(1)\",\"relay\":\"javascript:x\","
            "\"channels\":[{\"number\":0},{\"number\":99},\"x\",{\"number\":2,\"camera\":7,"
            "\"connected\":\"yes\"}]}",
        r));
    EXPECT_EQ(r.name, "AB" + std::string(62, 'n'));  // control character dropped, capped
    EXPECT_EQ(r.url, "");
    EXPECT_EQ(r.relay, "");
    ASSERT_EQ(r.channels.size(), 1u);
    EXPECT_EQ(r.channels[0], (archive::FleetChannel{2, "", false, false}));

    // Bytes that are not UTF-8, C1 controls and direction overrides go; other letters stay.
    const std::string hostileName =
        "Caf\xc3\xa9\xff\xc0\xaf\xc2\x85|\xe2\x80\xae"
        "evil\xed\xa0\x80";
    ASSERT_TRUE(archive::ParseFleetRegistration(
        archive::FleetRegistrationJson(
            {kId, hostileName, "", "", 1, {{1, hostileName, true, true}}}),
        r));
    EXPECT_EQ(r.name, "Caf\xc3\xa9|evil");
    EXPECT_EQ(r.channels.at(0).camera, "Caf\xc3\xa9|evil");

    for (const char* url : {"https://u:p@evil.lan/", "http://a.lan/\"onclick=\"x", "http://a b/",
                            "ftp://a.lan/", "http://", "data:text/html,x", "HTTP://a.lan/"})
        EXPECT_FALSE(archive::SafeWebUrl(url)) << url;
    EXPECT_TRUE(archive::SafeWebUrl("https://nvr1.lan:8443/client/"));
}

// The owner with archiving on (or off), its registration thread and a fake bucket.
class FleetService : public ::testing::Test {
  protected:
    void Start(bool enabled, int periodMs, std::string publicUrl = "http://nvr1.lan:8080/") {
        archive::ArchiveSettings s;
        s.enabled = enabled;
        s.endpoint = "https://rgw.lan:7480";
        s.bucket = "nvr-archive";
        s.accessKey = "AKIA1";
        s.secretKey = "s3cr3t";
        s.publicUrl = std::move(publicUrl);
        ASSERT_TRUE(platform::ReplaceSmallFile(dir_ / "archive.conf",
                                               archive::FormatArchiveSettings(s), 0600));
        archive::ArchiveServiceOptions o;
        o.folder = dir_.path();
        o.clock = &clock_;
        o.log = &log_;
        o.pollMs = 3600000;
        o.open = [this](const s3link::StoreConfig&) { return store_; };
        o.describe = [this] {
            archive::FleetState state;
            state.name = "Warehouse";
            state.webPort = 8080;
            state.relayPort = 8554;
            std::lock_guard lock(channelsMutex_);
            state.channels = channels_;
            return state;
        };
        o.fleetPeriodMs = periodMs;
        o.fleetCheckMs = 5;
        service_ = std::make_unique<archive::ArchiveService>(o);
    }
    int Lines(const std::string& part) const {
        int n = 0;
        for (const std::string& line : log_.Texts()) n += line.find(part) != std::string::npos;
        return n;
    }

    void SetChannels(std::vector<archive::FleetChannel> channels) {
        std::lock_guard lock(channelsMutex_);
        channels_ = std::move(channels);
    }

    std::mutex channelsMutex_;
    std::vector<archive::FleetChannel> channels_ = {{1, "Gate", true, true},
                                                    {2, "Dock", false, false}};
    TempDir dir_;
    FakeClock clock_;
    RecordingLog log_;
    std::shared_ptr<FakeObjectStore> store_ = std::make_shared<FakeObjectStore>();
    std::unique_ptr<archive::ArchiveService> service_;
};

TEST_F(FleetService, RegistrationTellsTheRecorder) {
    Start(true, 3600000);
    ASSERT_TRUE(service_->RegisterInFleet().ok());
    const std::string id = service_->RecorderId();
    const std::string key = "fleet/" + id + ".json";
    ASSERT_TRUE(store_->Has(key));
    EXPECT_EQ(store_->Get(key).contentType, "application/json");
    archive::FleetRegistration r;
    ASSERT_TRUE(archive::ParseFleetRegistration(store_->Text(key), r)) << store_->Text(key);
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.name, "Warehouse");
    EXPECT_EQ(r.url, "http://nvr1.lan:8080/");
    EXPECT_EQ(r.relay, "rtsp://nvr1.lan:8554");
    EXPECT_EQ(r.lastSeenUtc, 1766570400);
    EXPECT_EQ(r.channels, (std::vector<archive::FleetChannel>{{1, "Gate", true, true},
                                                              {2, "Dock", false, false}}));
    clock_.Advance(60000);
    ASSERT_TRUE(service_->RegisterInFleet().ok());
    ASSERT_TRUE(archive::ParseFleetRegistration(store_->Text(key), r));
    EXPECT_EQ(r.lastSeenUtc, 1766570460);
}

TEST_F(FleetService, TheThreadWritesItAgainEveryPeriod) {
    Start(true, 5);
    // Written at the start and after every period: three writes come without any call.
    for (int i = 0; i < 3000 && store_->Count().putBytes < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(store_->Count().putBytes, 3);
    EXPECT_EQ(store_->Keys(),
              (std::vector<std::string>{"fleet/" + service_->RecorderId() + ".json"}));
}

TEST_F(FleetService, AChangeOfTheCamerasIsRegisteredWithoutWaitingForThePeriod) {
    SetChannels({});  // the channels are loaded after the archive starts
    Start(true, 3600000);
    const std::string key = "fleet/" + service_->RecorderId() + ".json";
    auto registered = [&] {
        archive::FleetRegistration r;
        if (store_->Has(key)) archive::ParseFleetRegistration(store_->Text(key), r);
        return r.channels;
    };
    for (int i = 0; i < 3000 && store_->Count().putBytes < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(registered().empty());
    const std::vector<archive::FleetChannel> loaded = {{1, "Gate", false, true},
                                                       {3, "Yard", true, true}};
    SetChannels(loaded);
    for (int i = 0; i < 3000 && registered() != loaded; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(registered(), loaded);
    // Unchanged states are not written again before the period.
    const int writes = store_->Count().putBytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(store_->Count().putBytes, writes);
}

TEST_F(FleetService, NothingWrittenWhileArchivingIsOff) {
    Start(false, 3600000);
    EXPECT_TRUE(service_->RegisterInFleet().ok());
    EXPECT_EQ(store_->Count().putBytes, 0);
    EXPECT_TRUE(store_->Keys().empty());
}

TEST_F(FleetService, FailuresLoggedOncePerEpisode) {
    store_->SetDown(true);
    Start(true, 3600000);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(service_->RegisterInFleet().code, s3link::kErrNetwork);
    EXPECT_EQ(Lines("[archive] fleet registration not written: could not connect to the gateway; "
                    "tried again every 3600 s"),
              1);
    store_->SetDown(false);
    EXPECT_TRUE(service_->RegisterInFleet().ok());
    EXPECT_TRUE(service_->RegisterInFleet().ok());
    EXPECT_EQ(Lines("[archive] fleet registration written again"), 1);
    store_->SetAuthRefused(true);
    EXPECT_EQ(service_->RegisterInFleet().code, s3link::kErrAuth);
    EXPECT_EQ(Lines("[archive] fleet registration not written:"), 2);
    for (const std::string& line : log_.Texts()) EXPECT_EQ(line.find("s3cr3t"), std::string::npos);
}

}  // namespace
}  // namespace zeb::test
