// An ONVIF camera with the whole recorder: the search finds the simulator by multicast, the
// web server adds it with its profile's stream (the GStreamer test camera), and a motion
// event from the simulator starts event recording and lands in the store's event index.
// The recorder refuses loopback and its own addresses for a found device, so the camera
// side lives in a second network namespace joined to the test's by a veth pair.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "contracts/fs_control.h"
#include "recorder_home.h"
#include "recvault/index_db.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/test_camera.h"
#include "webserver/http_login.h"

using namespace zeb::test;
namespace fs = std::filesystem;

namespace {

constexpr char kRecorderSide[] = "10.77.0.1";
constexpr char kCameraSide[] = "10.77.0.2";

// A network namespace beside the test's, held by a sleeping process and joined by a veth
// pair (kRecorderSide here, kCameraSide there) with the multicast routes on it.
class CameraNetwork {
  public:
    ~CameraNetwork() { holder_.Kill(); }

    bool Start(const std::string& folder, std::string& why) {
        if (!holder_.Start("/usr/bin/unshare", {"-n", "/bin/sleep", "300"}, {}, folder + "/ns")) {
            why = "no unshare";
            return false;
        }
        const std::string own = fs::read_symlink("/proc/self/ns/net").string();
        const std::string ns = "/proc/" + std::to_string(holder_.pid()) + "/ns/net";
        if (!WaitUntil(
                [&] {
                    std::error_code ec;
                    const fs::path link = fs::read_symlink(ns, ec);
                    return !ec && link.string() != own;
                },
                10000)) {
            why = "the namespace holder did not unshare";
            return false;
        }
        ChildProcess setup;
        const std::string there = "/usr/bin/nsenter -t \"$0\" -n /usr/sbin/ip ";
        const std::string script =
            "set -e; ip=/usr/sbin/ip; $ip link add zeb0 type veth peer name zeb1 netns \"$0\";"
            " $ip addr add " +
            std::string(kRecorderSide) +
            "/24 dev zeb0; $ip link set zeb0 up; $ip route add 224.0.0.0/4 dev zeb0; " + there +
            "link set lo up; " + there + "addr add " + kCameraSide + "/24 dev zeb1; " + there +
            "link set zeb1 up; " + there + "route add 224.0.0.0/4 dev zeb1";
        int status = -1;
        if (!setup.Start("/bin/sh", {"-c", script, std::to_string(holder_.pid())}, {},
                         folder + "/setup") ||
            !setup.Wait(20000, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            why = "the veth pair was not set up: " + setup.StdErr();
            return false;
        }
        return true;
    }
    // The command that runs a program in the camera's namespace: put before its argv.
    std::vector<std::string> Prefix() const {
        return {"/usr/bin/nsenter", "-t", std::to_string(holder_.pid()), "-n"};
    }

  private:
    ChildProcess holder_;
};

// The ONVIF simulator in the camera's namespace, found by multicast, naming rtsp as each
// profile's stream.
class Simulator {
  public:
    ~Simulator() {
        process_.Signal(SIGTERM);
        if (!process_.Wait(5000, nullptr)) process_.Kill();
    }
    bool Start(const CameraNetwork& net, const std::string& rtsp, const std::string& folder) {
        std::vector<std::string> args = net.Prefix();
        args.insert(args.end(),
                    {"/usr/bin/python3", ZEB_ONVIF_SIM, "--host", kCameraSide, "--discovery",
                     "multicast", "--interface", kCameraSide, "--rtsp", rtsp, "--manufacturer",
                     "Acme", "--model", "AC-220", "--name", "Yard Cam"});
        const std::string program = args.front();
        args.erase(args.begin());
        if (!process_.Start(program, args, {}, folder + "/sim")) return false;
        return WaitUntil(
                   [&] {
                       int udp = 0;
                       return std::sscanf(process_.StdOut().c_str(), "ONVIF %d %d", &port_, &udp) ==
                                  2 ||
                              process_.Wait(0, nullptr);
                   },
                   20000) &&
               port_ > 0;
    }
    std::string DeviceUrl() const {
        return std::string("http://") + kCameraSide + ":" + std::to_string(port_) +
               "/onvif/device_service";
    }
    // GET /sim/<what>: its answer's body ("" on failure).
    std::string Control(const std::string& what) const {
        httplib::Client client(kCameraSide, port_);
        client.set_connection_timeout(5, 0);
        const auto res = client.Get("/sim/" + what);
        return res ? res->body : std::string();
    }
    std::string StdErr() const { return process_.StdErr(); }

  private:
    ChildProcess process_;
    int port_ = 0;
};

// Every segment and every event of the store's indexes below recordFolder.
struct Stored {
    std::vector<zeb::recvault::SegmentRow> segments;
    std::vector<zeb::recvault::EventRow> events;
};
Stored ReadStore(const std::string& recordFolder) {
    Stored s;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(recordFolder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename() != "index.sqlite") continue;
        zeb::recvault::IndexDb db;
        if (!db.OpenReadOnly(it->path().string())) continue;
        for (const auto& row : db.AllSegments()) s.segments.push_back(row);
        for (const auto& row : db.EventsInRange(0, 0, INT64_MAX)) s.events.push_back(row);
    }
    return s;
}

// The fields of a form post.
httplib::Params Form(std::initializer_list<std::pair<const char*, std::string>> fields) {
    httplib::Params p;
    for (const auto& [name, value] : fields) p.emplace(name, value);
    return p;
}

TEST(OnvifEndToEnd, FoundAddedAndItsMotionEventRecorded) {
    if (std::getenv("ZEB_IN_NETNS") == nullptr && !NetworkIsolationAvailable())
        GTEST_SKIP() << "no network namespace available";
    if (RerunIsolated("OnvifEndToEnd.FoundAddedAndItsMotionEventRecorded")) return;

    TempDir home;
    CameraNetwork net;
    std::string why;
    ASSERT_TRUE(net.Start(home.path(), why)) << why;
    TestCamera camera;
    camera.Place(net.Prefix(), kCameraSide);
    ASSERT_TRUE(camera.Start()) << camera.error();
    Simulator sim;
    ASSERT_TRUE(sim.Start(net, camera.RtspUrl("h264"), home.path())) << sim.StdErr();

    // No camera yet; channel 1 records on events all week.
    const std::map<std::string, std::string> env = PrepareScheduledHome(home, "", '2', "yard");
    const std::string nvr = home / ".local/share/ZEB NVR";
    const std::string xml = nvr + "/Web/xml";
    const CompanionPorts ports = WriteCompanionPorts(nvr);
    ChildProcess recorder;
    ASSERT_TRUE(recorder.Start(BinPath("SandpiperNVR"), {}, env, home / "nvr"));
    auto logs = [&] { return recorder.StdOut() + recorder.StdErr(); };

    // The search: onvifdevice.xml names the simulator, its maker's model and its address.
    std::string answer;
    ASSERT_TRUE(WaitUntil(
        [&] { return RunTool(env, home.path(), "act=SearchDevice", &answer) == 0; }, 30000))
        << answer << logs();
    std::string found;
    EXPECT_TRUE(WaitUntil(
        [&] {
            found = ReadFile(xml + "/onvifdevice.xml");
            return found.find(sim.DeviceUrl()) != std::string::npos;
        },
        20000))
        << found << logs();
    EXPECT_NE(found.find("<CamName>Yard Cam</CamName>"), std::string::npos) << found;
    EXPECT_NE(found.find("<CamModel>AC-220</CamModel>"), std::string::npos) << found;
    EXPECT_NE(found.find(std::string("<CamIP>") + kCameraSide + "</CamIP>"), std::string::npos)
        << found;

    // The web server: the found device's profiles, the add with the main profile's stream,
    // then the camera's own events for the channel.
    httplib::Client web("127.0.0.1", ports.web);
    web.set_read_timeout(20, 0);
    ASSERT_TRUE(WaitUntil([&] { return !SetupCodeOf(nvr).empty(); }, 30000)) << logs();
    const WebLogin login = LogInOverHttp(web, "correct horse", "/api/setup", SetupCodeOf(nvr));
    ASSERT_FALSE(login.cookie.empty());
    const auto profiles =
        web.Post("/api/onvif/profiles", login.Headers(),
                 Form({{"Address", sim.DeviceUrl()}, {"UserID", "admin"}, {"UserPW", "secret"}}));
    ASSERT_TRUE(profiles);
    ASSERT_EQ(profiles->status, 200) << profiles->body;
    EXPECT_NE(profiles->body.find("\"manufacturer\":\"Acme\""), std::string::npos)
        << profiles->body;
    const std::string uri = camera.RtspUrl("h264");
    ASSERT_NE(profiles->body.find("\"token\":\"main\""), std::string::npos) << profiles->body;
    ASSERT_NE(profiles->body.find("\"uri\":\"" + uri + "\""), std::string::npos) << profiles->body;
    const auto added = web.Post("/api/device", login.Headers(),
                                Form({{"Mode", "1"},
                                      {"ChNo", "1"},
                                      {"CamName", "yard"},
                                      {"CamAddr", uri},
                                      {"CamPort", "80"},
                                      {"CamDesc", ""},
                                      {"CamManufacture", "Acme"},
                                      {"CamModel", "AC-220"},
                                      {"StreamMethod", "TRANSFER_RTPTCP"},
                                      {"StreamCodec", "ST_H264"},
                                      {"UserID", "admin"},
                                      {"UserPW", "secret"}}));
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body << logs();
    const auto onvif = web.Post("/api/onvif/camera", login.Headers(),
                                Form({{"ChNo", "1"},
                                      {"DeviceUrl", sim.DeviceUrl()},
                                      {"Profile", "main"},
                                      {"Events", "camera"}}));
    ASSERT_TRUE(onvif);
    ASSERT_EQ(onvif->status, 200) << onvif->body;
    ASSERT_TRUE(WaitUntil(
        [&] {
            return recorder.StdOut().find("connected. -  OnCameraConnectResult()") !=
                   std::string::npos;
        },
        30000))
        << logs();
    ASSERT_TRUE(WaitUntil(
        [&] { return logs().find("[01] ONVIF events: subscribed") != std::string::npos; }, 20000))
        << logs();

    // Event mode: nothing is stored until the camera's motion starts an event recording.
    const std::string records = nvr + "/ZEB NVR Record";
    EXPECT_NE(ReadFile(xml + "/schedule.xml").find("<Sun>" + std::string(24, '2') + "</Sun>"),
              std::string::npos)
        << ReadFile(xml + "/schedule.xml");
    EXPECT_TRUE(ReadStore(records).segments.empty());
    const std::int64_t motionS = static_cast<std::int64_t>(time(nullptr));
    EXPECT_EQ(sim.Control("motion?state=1"), "sent 1\n");
    EXPECT_TRUE(WaitUntil([&] { return !ReadStore(records).segments.empty(); }, 30000)) << logs();
    sim.Control("motion?state=0");

    int status = 0;
    ASSERT_TRUE(recorder.Signal(SIGTERM));
    ASSERT_TRUE(recorder.Wait(60000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << logs();
    const Stored stored = ReadStore(records);
    ASSERT_FALSE(stored.segments.empty()) << logs();
    EXPECT_EQ(stored.segments.front().chNo, 1);
    EXPECT_GT(stored.segments.front().frames, 0);
    const auto motion = std::find_if(stored.events.begin(), stored.events.end(), [](const auto& e) {
        return e.chNo == 1 && e.type == FS_EVENT_MOTION;
    });
    ASSERT_NE(motion, stored.events.end()) << stored.events.size() << " events\n" << logs();
    EXPECT_GE(motion->utcS, motionS - 1);
}

}  // namespace
