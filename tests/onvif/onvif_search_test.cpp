// The configuration's ONVIF search: the simulator found by a unicast probe,
// onvifdevice.xml written on the loop (searchdevice.xml is not touched), a
// stopped search writes nothing.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "config/onvif_search.h"
#include "config/xml_document.h"
#include "onvif/client.h"
#include "sim_peer.h"
#include "support/process_runner.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace zeb::config {
namespace {

class OnvifSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "ZEB NVR/Web/xml");
        menu_.m_strBasePath = dir_.path();
    }
    scout::LoopPoster Poster() {
        return [this](std::function<void()> task) {
            std::lock_guard<std::mutex> hold(lock_);
            tasks_.push_back(std::move(task));
        };
    }
    // Runs the posted tasks on this (the "loop") thread until done() or the time-out.
    bool Pump(const std::function<bool()>& done) {
        return test::WaitUntil(
            [&] {
                std::deque<std::function<void()>> run;
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    run.swap(tasks_);
                }
                for (auto& t : run) t();
                return done();
            },
            20000);
    }
    OnvifDiscover Discover() {
        return [this](const onvif::DiscoverySettings& s, const std::atomic<bool>* stop,
                      std::vector<onvif::DiscoveredDevice>* out) {
            return client_->Discover(s, stop, out);
        };
    }
    onvif::DiscoverySettings Unicast(int port) { return test::UnicastDiscovery(port, 800); }

    test::TempDir dir_;
    CSilverlightMenu menu_;
    test::RecordingLog log_;
    std::unique_ptr<onvif::IOnvifClient> client_ = onvif::MakeOnvifClient();
    std::mutex lock_;
    std::deque<std::function<void()>> tasks_;
};

TEST_F(OnvifSearchTest, FoundCamerasGoToTheirOwnFile) {
    test::OnvifSimPeer sim;
    ASSERT_TRUE(sim.Start({"--discovery", "unicast", "--name", "Gate & Yard", "--model", "SIM-7",
                           "--location", "North"}));
    OnvifSearch search(menu_, log_, Poster(), Discover(), Unicast(sim.DiscoveryPort()));
    ASSERT_EQ(search.Start(), 0);
    ASSERT_TRUE(Pump([&] { return search.Completed() == 1; }));
    const std::string path = dir_ / "ZEB NVR/Web/xml/onvifdevice.xml";
    XmlDocument doc;
    ASSERT_TRUE(doc.load(path));
    auto text = [&](const char* q) { return doc.selectSingleNode(q).text(); };
    EXPECT_EQ(doc.selectNodes("//onvifdevice").length(), 1u);
    EXPECT_EQ(text("//SearchIndex"), "1");
    EXPECT_EQ(text("//CamName"), "Gate & Yard");
    EXPECT_EQ(text("//CamModel"), "SIM-7");
    EXPECT_EQ(text("//CamIP"), "127.0.0.1");
    EXPECT_EQ(text("//CamPort"), std::to_string(sim.HttpPort()));
    EXPECT_EQ(text("//DeviceUrl"), sim.DeviceUrl());
    EXPECT_EQ(text("//Location"), "North");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "ZEB NVR/Web/xml/searchdevice.xml"));
}

TEST_F(OnvifSearchTest, StoppedOrMissingSearchWritesNothing) {
    OnvifSearch none(menu_, log_, Poster(), nullptr);
    EXPECT_EQ(none.Start(), -1);
    test::OnvifSimPeer sim;
    ASSERT_TRUE(sim.Start({"--discovery", "unicast"}));
    OnvifSearch search(menu_, log_, Poster(), Discover(), Unicast(sim.DiscoveryPort()));
    ASSERT_EQ(search.Start(), 0);
    search.Stop();
    Pump([] { return true; });
    EXPECT_EQ(search.Completed(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "ZEB NVR/Web/xml/onvifdevice.xml"));
    // A new search replaces the list of the previous one.
    ASSERT_EQ(search.Start(), 0);
    ASSERT_EQ(search.Start(), 0);
    ASSERT_TRUE(Pump([&] { return search.Completed() == 1; }));
}

}  // namespace
}  // namespace zeb::config
