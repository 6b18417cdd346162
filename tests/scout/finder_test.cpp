#include "scout/ssdp_finder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "hostreg/peer_process.h"
#include "platform/message_loop.h"
#include "support/process_runner.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace zeb::scout {
namespace {

using test::PeerProcess;

std::string DataPath(const std::string& name) {
    return test::TestDataDir() + "/scout/" + name;
}

struct Found {
    std::wstring model;
    std::wstring page;
    std::thread::id thread;
};

// The recorder's side: hears devices and the end of the search.
class Listener final : public CAsyncUpnpDeviceFinderImpl {
  public:
    Listener(CASyncUPnPDeviceFinder* finder, std::vector<Found>* found, int* completes)
        : CAsyncUpnpDeviceFinderImpl(finder), found_(found), completes_(completes) {}
    int AddDevice(UPnPDevicePtr device) override {
        Found f;
        device->get_ModelName(&f.model);
        device->get_PresentationURL(&f.page);
        f.thread = std::this_thread::get_id();
        found_->push_back(f);
        return CAsyncUpnpDeviceFinderImpl::AddDevice(std::move(device));
    }
    void SearchComplete() override {
        ++*completes_;
        m_pFinder->StopAsyncFindIfStarted();
    }

  private:
    std::vector<Found>* found_;
    int* completes_;
};

class FinderTest : public ::testing::Test {
  protected:
    FinderTest() : loop_(clock_) { loop_.BindToCurrentThread(); }

    std::unique_ptr<SsdpDeviceFinder> MakeFinder(const ScoutSettings& s) {
        auto f = std::make_unique<SsdpDeviceFinder>(
            s, [this](std::function<void()> task) { loop_.Post(std::move(task)); }, &log_);
        EXPECT_EQ(f->Initialize(std::make_unique<Listener>(f.get(), &found_, &completes_)), 0);
        return f;
    }
    // Runs the loop until the search has ended (at most limitMs of real time).
    void RunUntilComplete(int limitMs) {
        for (int waited = 0; completes_ == 0 && waited < limitMs; waited += 50) loop_.PumpOne(50);
    }
    const Found* FindModel(const std::wstring& model) const {
        for (const auto& f : found_)
            if (f.model == model) return &f;
        return nullptr;
    }

    platform::RealClock clock_;
    platform::MessageLoop loop_;
    test::RecordingLog log_;
    std::vector<Found> found_;
    int completes_ = 0;
};

// Answers by unicast on loopback: no multicast needed.
class UnicastFinderTest : public FinderTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(device_.Start(
            {"/usr/bin/python3", DataPath("ssdp_device.py"), "--device",
             DataPath("served_camera.xml"), "--device", DataPath("no_page.xml"), "--device",
             DataPath("no_model.xml"), "--location", "{base}/missing.xml", "--location",
             "{base}/external_entity.xml", "--location", "http://127.0.0.1:1/refused.xml",
             "--location", "http://127.0.0.2:1/elsewhere.xml"}));
        auto line = device_.WaitForLine("PORTS ", 20000);
        ASSERT_TRUE(line);
        std::sscanf(line->c_str(), "PORTS %d %d", &udpPort_, &httpPort_);
        settings_.searchAddress = "127.0.0.1";
        settings_.searchPort = static_cast<std::uint16_t>(udpPort_);
        settings_.searchMs = 2000;
        settings_.fetchTimeoutMs = 2000;
        settings_.allowLoopbackDevices = true;
    }

    PeerProcess device_;
    ScoutSettings settings_;
    int udpPort_ = 0;
    int httpPort_ = 0;
};

TEST_F(UnicastFinderTest, DevicesArriveOnceEachOnTheLoopThread) {
    auto finder = MakeFinder(settings_);
    ASSERT_EQ(finder->ProcessAsyncFind(), 0);
    RunUntilComplete(15000);
    ASSERT_EQ(completes_, 1);
    ASSERT_EQ(found_.size(), 3u) << "each device once, the broken ones not at all";
    const Found* cam = FindModel(L"Served Cam");
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->page, L"http://127.0.0.1:" + std::to_wstring(httpPort_) + L"/web/");
    const Found* light = FindModel(L"Network Light");
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->page, L"");
    for (const auto& f : found_) EXPECT_EQ(f.thread, std::this_thread::get_id());
    EXPECT_TRUE(log_.Contains("[scout] unusable description at http://127.0.0.1:" +
                              std::to_string(httpPort_) + "/external_entity.xml"));
    EXPECT_TRUE(log_.Contains("[scout] no description at http://127.0.0.1:" +
                              std::to_string(httpPort_) + "/missing.xml"));
    EXPECT_TRUE(
        log_.Contains("[scout] refused location http://127.0.0.2:1/elsewhere.xml from "
                      "127.0.0.1 (not the sender)"));
    EXPECT_FALSE(finder->Searching());

    // A second search reports the same devices again once the list is cleared.
    found_.clear();
    completes_ = 0;
    finder->StopAsyncFindIfStarted();
    finder->ClearDevice();
    ASSERT_EQ(finder->ProcessAsyncFind(), 0);
    RunUntilComplete(15000);
    EXPECT_EQ(found_.size(), 3u);
    EXPECT_EQ(finder->Finalize(), 0);
}

TEST_F(UnicastFinderTest, LoopbackDevicesAreRefusedByDefault) {
    settings_.allowLoopbackDevices = ScoutSettings{}.allowLoopbackDevices;
    int asked = 0;  // read after the worker is joined
    settings_.ownAddresses = [&asked] {
        ++asked;
        return std::vector<std::string>{"192.0.2.1"};
    };
    auto finder = MakeFinder(settings_);
    ASSERT_EQ(finder->ProcessAsyncFind(), 0);
    RunUntilComplete(15000);
    ASSERT_EQ(completes_, 1);
    EXPECT_FALSE(finder->Searching());
    EXPECT_EQ(asked, 1) << "the own addresses are asked once per search";
    EXPECT_TRUE(found_.empty());
    const std::string base = "http://127.0.0.1:" + std::to_string(httpPort_);
    EXPECT_TRUE(
        log_.Contains("[scout] refused location " + base + "/d0.xml from 127.0.0.1 (loopback)"));
    EXPECT_TRUE(log_.Contains("[scout] refused location " + base +
                              "/missing.xml from 127.0.0.1 (loopback)"));
    // Nothing is read; each device answers twice per M-SEARCH and is logged once.
    const auto lines = log_.Texts();
    for (const auto& line : lines)
        EXPECT_EQ(line.find("[scout] no description"), std::string::npos);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[scout] refused location " + base + "/d0.xml from 127.0.0.1 (loopback)"),
              1);
}

TEST_F(UnicastFinderTest, StoppedSearchReportsNothing) {
    auto finder = MakeFinder(settings_);
    ASSERT_EQ(finder->ProcessAsyncFind(), 0);
    // Give the answers time to be posted, then stop before the loop runs them.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(finder->StopAsyncFindIfStarted(), 0);
    EXPECT_EQ(finder->StopAsyncFindIfStarted(), 0);
    loop_.RunPending();
    EXPECT_TRUE(found_.empty());
    EXPECT_EQ(completes_, 0);
}

TEST_F(FinderTest, CallsWithoutCallbackOrSearchAreHarmless) {
    SsdpDeviceFinder finder({}, [this](std::function<void()> t) { loop_.Post(std::move(t)); });
    EXPECT_EQ(finder.ProcessAsyncFind(), -1);
    EXPECT_EQ(finder.StopAsyncFindIfStarted(), 0);
    EXPECT_EQ(finder.ClearDevice(), 0);
    EXPECT_EQ(finder.Finalize(), 0);
    EXPECT_EQ(finder.Initialize(nullptr), -1);
    SsdpDeviceFinder noLoop({}, nullptr);
    EXPECT_EQ(noLoop.Initialize(std::make_unique<Listener>(&noLoop, &found_, &completes_)), -1);
}

TEST(DeviceList, BaseOperations) {
    CAsyncUpnpDeviceFinderImpl list(nullptr);
    auto make = [](const wchar_t* udn, const wchar_t* serial) {
        UPnPDeviceInfo info;
        info.udn = udn;
        info.serialNumber = serial;
        return std::make_shared<UPnPDevice>(info);
    };
    EXPECT_EQ(list.AddDevice(make(L"uuid:a", L"S1")), 0);
    EXPECT_EQ(list.AddDevice(make(L"uuid:b", L"S2")), 0);
    EXPECT_EQ(list.AddDevice(make(L"uuid:a", L"S3")), 1);
    EXPECT_EQ(list.AddDevice(nullptr), -1);
    EXPECT_EQ(list.FindDeviceByUDN(L"uuid:b"), 1);
    EXPECT_EQ(list.FindDeviceBySerial(L"S1"), 0);
    EXPECT_EQ(list.FindDeviceBySerial(L""), -1);
    EXPECT_NE(list.GetBySerial(L"S2"), nullptr);
    EXPECT_EQ(list.GetByUDN(L"uuid:c"), nullptr);
    EXPECT_EQ(list.RemoveDevice(L"uuid:a"), 0);
    EXPECT_EQ(list.RemoveDevice(L"uuid:a"), -1);
    EXPECT_EQ(list.ClearDevice(), 1);
    EXPECT_EQ(list.DeviceCount(), 0u);
}

// A real UPnP device (gupnp-tools' network light, under Xvfb) and a test camera
// answering multicast M-SEARCH, on the loopback interface of a network
// namespace of the test's own, so nothing leaves the machine. The test runs
// itself again inside that namespace.
constexpr const char* kInNamespace = "ZEB_SCOUT_IN_NETNS";

TEST_F(FinderTest, FindsRealDeviceByMulticast) {
    if (std::getenv(kInNamespace) == nullptr) {
        if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
        test::TempDir dir;
        std::string skipFile = dir / "skip";
        std::string self = test::BinPath("scout_test");
        PeerProcess child;
        ASSERT_TRUE(child.Start({"/usr/bin/unshare", "-rn", self,
                                 "--gtest_filter=FinderTest.FindsRealDeviceByMulticast"},
                                {std::string(kInNamespace) + "=" + skipFile}));
        std::string out = child.DrainOutput(60000);
        int status = child.Wait(5000);
        std::string reason = test::ReadFile(skipFile);
        if (status != 0 && out.find("[ RUN      ]") == std::string::npos)
            GTEST_SKIP() << "no network namespace available (unshare -rn failed)";
        if (!reason.empty()) GTEST_SKIP() << reason;
        EXPECT_EQ(status, 0) << out;
        return;
    }
    const std::string skipFile = std::getenv(kInNamespace);
    auto skip = [&](const std::string& why) { std::ofstream(skipFile) << why; };
    if (test::RunProgram({"/usr/sbin/ip", "link", "set", "lo", "up"}, 5000) != 0 ||
        test::RunProgram({"/usr/sbin/ip", "link", "set", "lo", "multicast", "on"}, 5000) != 0) {
        skip("cannot enable multicast on loopback in the namespace");
        GTEST_SKIP();
    }
    PeerProcess camera;
    ASSERT_TRUE(camera.Start({"/usr/bin/python3", DataPath("ssdp_device.py"), "--multicast",
                              "--device", DataPath("served_camera.xml")}));
    auto ports = camera.WaitForLine("PORTS ", 20000);
    ASSERT_TRUE(ports);
    int udp = 0, http = 0;
    std::sscanf(ports->c_str(), "PORTS %d %d", &udp, &http);

    PeerProcess light;
    bool haveLight = access("/usr/bin/gupnp-network-light", X_OK) == 0 &&
                     access("/usr/bin/xvfb-run", X_OK) == 0 &&
                     light.Start({"/usr/bin/xvfb-run", "-a", "/usr/bin/gupnp-network-light", "-i",
                                  "lo", "-4", "--no-v6"});
    ScoutSettings s;
    s.interfaceAddress = "127.0.0.1";
    s.searchMs = 3000;
    s.allowLoopbackDevices = true;
    auto finder = MakeFinder(s);
    // The light needs a moment under Xvfb before it answers: search until it does.
    for (int attempt = 0; attempt < 6; ++attempt) {
        found_.clear();
        completes_ = 0;
        finder->ClearDevice();
        ASSERT_EQ(finder->ProcessAsyncFind(), 0);
        RunUntilComplete(20000);
        ASSERT_EQ(completes_, 1);
        if (!haveLight || FindModel(L"Network Light") != nullptr) break;
    }
    const Found* cam = FindModel(L"Served Cam");
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->page, L"http://127.0.0.1:" + std::to_wstring(http) + L"/web/");
    if (!haveLight) {
        skip("gupnp-network-light or xvfb-run missing; only the test camera was searched");
        return;
    }
    const Found* lamp = FindModel(L"Network Light");
    ASSERT_NE(lamp, nullptr) << "the network light did not answer";
    EXPECT_EQ(lamp->page, L"");
}

}  // namespace
}  // namespace zeb::scout
