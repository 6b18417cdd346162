// The library against the ONVIF device simulator on loopback: the device and
// media services, wrong passwords and other failures, the PullPoint events
// through renew failures and camera restarts, and discovery (unicast here,
// multicast in a network namespace of the test's own).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "onvif/client.h"
#include "sim_peer.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace zeb::onvif {
namespace {

using test::OnvifSimPeer;

constexpr char kRtsp[] = "rtsp://127.0.0.1:8554/{profile}";

CameraTarget Target(const OnvifSimPeer& sim, const std::string& password = "secret") {
    CameraTarget t;
    t.deviceUrl = sim.DeviceUrl();
    t.credentials = {"admin", password};
    t.policy.allowLoopback = true;
    return t;
}

class OnvifSim : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Start(
            {"--media2", "--rtsp", kRtsp, "--manufacturer", "Acme", "--model", "Cam-9"}));
    }
    std::unique_ptr<IOnvifClient> client_ = MakeOnvifClient();
    OnvifSimPeer sim_;
};

MediaProfile Profile(const std::string& token) {
    MediaProfile p;
    p.token = token;
    return p;
}

const MediaProfile* Find(const std::vector<MediaProfile>& list, const std::string& token) {
    for (const MediaProfile& p : list)
        if (p.token == token) return &p;
    return nullptr;
}

TEST_F(OnvifSim, DeviceAndMediaServices) {
    auto cam = client_->OpenCamera(Target(sim_));
    Status s = cam->Connect();
    ASSERT_TRUE(s.ok()) << s.reason;
    EXPECT_EQ(s.reason, "") << "no clock skew";
    EXPECT_EQ(cam->Services().media,
              "http://127.0.0.1:" + std::to_string(sim_.HttpPort()) + "/onvif/media_service");
    EXPECT_FALSE(cam->Services().media2.empty());
    EXPECT_FALSE(cam->Services().events.empty());

    DeviceInformation info;
    ASSERT_TRUE(cam->GetDeviceInformation(&info).ok());
    EXPECT_EQ(info.manufacturer, "Acme");
    EXPECT_EQ(info.model, "Cam-9");
    EXPECT_EQ(info.serialNumber, "SIM-0001");

    std::vector<MediaProfile> profiles;
    ASSERT_TRUE(cam->GetProfiles(&profiles).ok());
    ASSERT_EQ(profiles.size(), 3u);
    const MediaProfile* main = Find(profiles, "main");
    const MediaProfile* hevc = Find(profiles, "hevc");
    ASSERT_NE(main, nullptr);
    ASSERT_NE(hevc, nullptr);
    EXPECT_EQ(main->encoding, "H264");
    EXPECT_EQ(main->width, 1280);
    EXPECT_FALSE(main->media2);
    EXPECT_EQ(hevc->encoding, "H265") << "H.265 profiles come from Media2";
    EXPECT_TRUE(hevc->media2);

    for (auto transport : {StreamTransport::kRtspTcp, StreamTransport::kRtspUdp}) {
        std::string uri;
        ASSERT_TRUE(cam->GetStreamUri(*main, transport, &uri).ok());
        EXPECT_EQ(uri, "rtsp://127.0.0.1:8554/main");
        ASSERT_TRUE(cam->GetStreamUri(*hevc, transport, &uri).ok());
        EXPECT_EQ(uri, "rtsp://127.0.0.1:8554/hevc");
    }
    std::string snapshot;
    ASSERT_TRUE(cam->GetSnapshotUri(*main, &snapshot).ok());
    EXPECT_EQ(snapshot, "http://127.0.0.1:" + std::to_string(sim_.HttpPort()) + "/snapshot.jpg");
}

TEST_F(OnvifSim, WrongPasswordGivesAClearReason) {
    auto cam = client_->OpenCamera(Target(sim_, "wrong"));
    std::vector<MediaProfile> profiles;
    Status s = cam->GetProfiles(&profiles);
    EXPECT_EQ(s.code, kErrAuth);
    EXPECT_EQ(s.reason, "camera refused the credentials (ter:NotAuthorized)");
    EXPECT_EQ(s.reason.find("wrong"), std::string::npos);
    std::string uri;
    s = cam->GetStreamUri(Profile("main"), StreamTransport::kRtspTcp, &uri);
    EXPECT_EQ(s.code, kErrAuth);
    EXPECT_TRUE(uri.empty());
    EXPECT_GE(sim_.Stat("auth_fail"), 2);
}

TEST_F(OnvifSim, FailuresAreReasonsNotCrashes) {
    // A port that takes connections and never answers, and one that is closed.
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    socklen_t len = sizeof(a);
    getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    const int silentPort = ntohs(a.sin_port);
    int closed = socket(AF_INET, SOCK_STREAM, 0);
    a.sin_port = 0;
    ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    getsockname(closed, reinterpret_cast<sockaddr*>(&a), &len);
    const int closedPort = ntohs(a.sin_port);

    struct Case {
        const char* name;
        std::string url;
        std::size_t maxBytes;
        bool allowLoopback;
        int code;
    };
    const Case cases[] = {
        {"no answer", "http://127.0.0.1:" + std::to_string(silentPort) + "/onvif/device_service",
         1 << 20, true, kErrTimeout},
        {"connection refused",
         "http://127.0.0.1:" + std::to_string(closedPort) + "/onvif/device_service", 1 << 20, true,
         kErrNetwork},
        {"answer too large", sim_.DeviceUrl(), 200, true, kErrTooLarge},
        {"loopback refused", sim_.DeviceUrl(), 1 << 20, false, kErrRefused},
        {"credentials in the address",
         "http://admin:secret@127.0.0.1:" + std::to_string(sim_.HttpPort()) +
             "/onvif/device_service",
         1 << 20, true, kErrRefused},
    };
    for (const Case& c : cases) {
        CameraTarget t = Target(sim_);
        t.deviceUrl = c.url;
        t.maxEnvelopeBytes = c.maxBytes;
        t.timeoutMs = 500;
        t.policy.allowLoopback = c.allowLoopback;
        auto cam = client_->OpenCamera(t);
        Status s = cam->Connect();
        EXPECT_EQ(s.code, c.code) << c.name << ": " << s.reason;
        EXPECT_FALSE(s.reason.empty()) << c.name;
        EXPECT_EQ(s.reason.find("secret"), std::string::npos) << c.name;
    }
    close(silent);
    close(closed);

    auto cam = client_->OpenCamera(Target(sim_));
    ASSERT_TRUE(cam->Connect().ok());
    std::string uri;
    Status s = cam->GetStreamUri(Profile("nosuch"), StreamTransport::kRtspTcp, &uri);
    EXPECT_EQ(s.code, kErrFault);
    EXPECT_EQ(s.reason, "camera answered a SOAP fault: No such profile (ter:NoProfile)");
    EXPECT_EQ(cam->GetStreamUri(Profile("a<b"), StreamTransport::kRtspTcp, &uri).code,
              kErrMalformed);
}

TEST(OnvifSimClock, SkewIsReportedAndTheTokenFollowsTheCamera) {
    OnvifSimPeer sim;
    ASSERT_TRUE(sim.Start({"--clock-offset", "-120"}));
    auto cam = MakeOnvifClient()->OpenCamera(Target(sim));
    Status s = cam->Connect();
    ASSERT_TRUE(s.ok()) << s.reason;
    EXPECT_NE(s.reason.find("camera clock differs from ours by -1"), std::string::npos) << s.reason;
    EXPECT_NEAR(static_cast<double>(cam->ClockOffsetSeconds()), -120.0, 3.0);
    // The simulator refuses tokens made more than 30 s away from its own clock.
    DeviceInformation info;
    s = cam->GetDeviceInformation(&info);
    EXPECT_TRUE(s.ok()) << s.reason;
}

// Events collected from the subscription thread.
struct Collected {
    std::mutex lock;
    std::vector<CameraEvent> events;
    std::vector<Status> states;
    int Count(CameraEvent::Kind kind, bool active) {
        std::lock_guard<std::mutex> hold(lock);
        int n = 0;
        for (const CameraEvent& e : events) n += e.kind == kind && e.active == active;
        return n;
    }
    std::unique_ptr<IEventSubscription> Subscribe(IOnvifClient& client, const CameraTarget& t) {
        EventSettings settings;
        settings.pullTimeoutSeconds = 1;
        settings.terminationSeconds = 4;
        settings.retryMs = 200;
        return client.Subscribe(
            t, settings,
            [this](const CameraEvent& e) {
                std::lock_guard<std::mutex> hold(lock);
                events.push_back(e);
            },
            [this](const Status& s) {
                std::lock_guard<std::mutex> hold(lock);
                states.push_back(s);
            });
    }
};

TEST_F(OnvifSim, MotionAndInputEventsThroughRenewFailureAndRestart) {
    Collected got;
    const auto start = std::chrono::system_clock::now();
    auto sub = got.Subscribe(*client_, Target(sim_));
    ASSERT_TRUE(test::WaitUntil([&] { return sim_.Stat("subscriptions") == 1; }, 20000));
    EXPECT_EQ(sub->Subscriptions(), 1);
    EXPECT_TRUE(sub->LastStatus().ok());

    EXPECT_EQ(sim_.Control("motion?state=1"), "sent 1\n");
    ASSERT_TRUE(
        test::WaitUntil([&] { return got.Count(CameraEvent::Kind::kMotion, true) == 1; }, 20000));
    {
        std::lock_guard<std::mutex> hold(got.lock);
        const CameraEvent& e = got.events.front();
        EXPECT_EQ(e.topic, "tns1:RuleEngine/CellMotionDetector/Motion");
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count();
        EXPECT_GE(e.utcMs, ms - 5000) << "the camera's event time";
    }
    sim_.Control("motion?state=0&topic=alarm");
    sim_.Control("input?state=1&token=DI2");
    ASSERT_TRUE(
        test::WaitUntil([&] { return got.Count(CameraEvent::Kind::kInput, true) == 1; }, 20000));
    EXPECT_EQ(got.Count(CameraEvent::Kind::kMotion, false), 1);

    // The subscription is renewed before it ends (4 s) ...
    ASSERT_TRUE(test::WaitUntil([&] { return sim_.Stat("renew") >= 1; }, 20000));
    // ... a renewal the camera refuses makes a new subscription, and so does a camera
    // restart, which forgets every subscription; events flow again after each.
    int n = 1;  // subscriptions made, and motion events received
    for (const char* failure : {"fail-renew", "restart"}) {
        sim_.Control(failure);
        ++n;
        ASSERT_TRUE(test::WaitUntil([&] { return sub->Subscriptions() == n; }, 30000)) << failure;
        ASSERT_TRUE(test::WaitUntil([&] { return sim_.Stat("subscriptions") == 1; }, 20000));
        sim_.Control("motion?state=1");
        ASSERT_TRUE(test::WaitUntil(
            [&] { return got.Count(CameraEvent::Kind::kMotion, true) == n; }, 20000))
            << failure;
    }
    {
        std::lock_guard<std::mutex> hold(got.lock);
        bool sawFailure = false;
        for (const Status& s : got.states) sawFailure = sawFailure || !s.ok();
        EXPECT_TRUE(sawFailure);
    }
    // Stopping unsubscribes.
    sub.reset();
    EXPECT_EQ(sim_.Stat("subscriptions"), 0);
    EXPECT_GE(sim_.Stat("unsubscribe"), 1);
}

TEST_F(OnvifSim, WrongPasswordSubscriptionReportsIt) {
    Collected got;
    auto sub = got.Subscribe(*client_, Target(sim_, "wrong"));
    ASSERT_TRUE(test::WaitUntil([&] { return sub->LastStatus().code == kErrAuth; }, 20000));
    EXPECT_EQ(sub->Subscriptions(), 0);
    EXPECT_NE(sub->LastStatus().reason.find("camera refused the credentials"), std::string::npos);
}

DiscoverySettings Unicast(int port) {
    return test::UnicastDiscovery(port, 1500);
}

TEST(OnvifSimDiscovery, UnicastProbeFindsTheSimulatorOnce) {
    OnvifSimPeer sim;
    ASSERT_TRUE(
        sim.Start({"--discovery", "unicast", "--uuid", "11111111-2222-4333-8444-555555555555",
                   "--name", "Front Door", "--answers", "3"}));
    std::vector<DiscoveredDevice> found;
    Status s = MakeOnvifClient()->Discover(Unicast(sim.DiscoveryPort()), nullptr, &found);
    ASSERT_TRUE(s.ok()) << s.reason;
    ASSERT_EQ(found.size(), 1u) << "two probes, three answers each: one device";
    EXPECT_EQ(found[0].endpoint, "urn:uuid:11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(found[0].xaddrs, std::vector<std::string>{sim.DeviceUrl()});
    EXPECT_EQ(found[0].name, "Front Door");
    EXPECT_EQ(found[0].hardware, "SIM-1000");
    EXPECT_EQ(found[0].sender, "127.0.0.1");
}

TEST(OnvifSimDiscovery, AnswersNamingOtherHostsOrLoopbackAreIgnored) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool allowLoopback;
    };
    const Case cases[] = {
        {"XAddr on another host", {"--discovery", "unicast", "--xaddr-host", "10.9.9.9"}, true},
        {"loopback without the test option", {"--discovery", "unicast"}, false},
    };
    for (const Case& c : cases) {
        OnvifSimPeer sim;
        ASSERT_TRUE(sim.Start(c.args)) << c.name;
        DiscoverySettings settings = Unicast(sim.DiscoveryPort());
        settings.policy.allowLoopback = c.allowLoopback;
        std::vector<DiscoveredDevice> found;
        EXPECT_TRUE(MakeOnvifClient()->Discover(settings, nullptr, &found).ok()) << c.name;
        EXPECT_TRUE(found.empty()) << c.name;
    }
}

TEST(OnvifSimDiscovery, StopEndsTheCollection) {
    std::atomic<bool> stop{true};
    std::vector<DiscoveredDevice> found;
    EXPECT_EQ(MakeOnvifClient()->Discover(Unicast(9), &stop, &found).code, kErrStopped);
}

// Multicast to 239.255.255.250:3702 on the loopback of a network namespace of the
// test's own (lo up, multicast on, a multicast route on lo): nothing leaves it.
constexpr const char* kInNamespace = "ZEB_ONVIF_IN_NETNS";

TEST(OnvifSimDiscovery, MulticastProbeInANetworkNamespace) {
    if (std::getenv(kInNamespace) == nullptr) {
        if (!test::NetworkIsolationAvailable()) GTEST_SKIP() << "no network namespace available";
        test::TempDir dir;
        const std::string skipFile = dir / "skip";
        test::PeerProcess child;
        ASSERT_TRUE(
            child.Start({"/usr/bin/unshare", "-rn", test::BinPath("onvif_sim_test"),
                         "--gtest_filter=OnvifSimDiscovery.MulticastProbeInANetworkNamespace"},
                        {std::string(kInNamespace) + "=" + skipFile}));
        std::string out = child.DrainOutput(60000);
        int status = child.Wait(5000);
        std::ifstream in(skipFile);
        std::string reason((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!reason.empty()) GTEST_SKIP() << reason;
        EXPECT_EQ(status, 0) << out;
        return;
    }
    for (auto args : {std::vector<std::string>{"link", "set", "lo", "up"},
                      std::vector<std::string>{"link", "set", "lo", "multicast", "on"},
                      std::vector<std::string>{"route", "add", "224.0.0.0/4", "dev", "lo"}}) {
        args.insert(args.begin(), "/usr/sbin/ip");
        if (test::RunProgram(args, 5000) != 0) {
            std::ofstream(std::getenv(kInNamespace)) << "cannot set up multicast on loopback";
            GTEST_SKIP();
        }
    }
    OnvifSimPeer sim;
    ASSERT_TRUE(sim.Start({"--discovery", "multicast", "--interface", "127.0.0.1", "--uuid",
                           "99999999-2222-4333-8444-555555555555"}));
    DiscoverySettings settings;
    settings.interfaceAddress = "127.0.0.1";
    settings.collectMs = 2000;
    settings.policy.allowLoopback = true;
    std::vector<DiscoveredDevice> found;
    Status s = MakeOnvifClient()->Discover(settings, nullptr, &found);
    ASSERT_TRUE(s.ok()) << s.reason;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].endpoint, "urn:uuid:99999999-2222-4333-8444-555555555555");
    EXPECT_EQ(found[0].xaddrs, std::vector<std::string>{sim.DeviceUrl()});
}

}  // namespace
}  // namespace zeb::onvif
