// Notifications: the settings file, MQTT through a real mosquitto broker (topics, payloads,
// the retained availability and its last will, a refused login), the webhook's signature and
// retries against a local HTTP receiver, and a broker that is down beside the write path.
#include <gtest/gtest.h>
#include <httplib.h>
#include <mosquitto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "notify/event_json.h"
#include "notify/notifier.h"
#include "support/loopback_port.h"
#include "support/process_runner.h"
#include "support/recording_fixture.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace zeb::test {
namespace {

using notify::NotifySettings;

void WriteSettings(const std::string& path, const NotifySettings& s) {
    std::ofstream(path) << notify::FormatNotifySettings(s);
    chmod(path.c_str(), 0600);
}

notify::NotifierOptions Options(const std::string& path, RecordingLog& log) {
    notify::NotifierOptions o;
    o.settingsPath = path;
    o.log = &log;
    o.retryBaseMs = 50;
    o.retryMaxMs = 200;
    o.reloadMs = 50;
    o.timeoutMs = 2000;
    return o;
}

// MQTT on to the broker at port of loopback.
NotifySettings MqttOn(int port) {
    NotifySettings s;
    s.mqttEnabled = true;
    s.mqttHost = "127.0.0.1";
    s.mqttPort = port;
    return s;
}

// Lines of the log that start with the notifications' prefix.
std::vector<std::string> NotifyLines(const RecordingLog& log) {
    std::vector<std::string> out;
    for (const std::string& l : log.Texts())
        if (l.rfind("Notifications: ", 0) == 0) out.push_back(l);
    return out;
}

TEST(NotifySettingsTest, RoundTripsAndLeavesBadValuesAtTheirDefaults) {
    NotifySettings s;
    s.mqttEnabled = true;
    s.mqttHost = "broker.lan";
    s.mqttPort = 8883;
    s.mqttUser = "nvr";
    s.mqttPassword = "p=ss word";
    s.mqttTopic = "home/nvr";
    s.webhookEnabled = true;
    s.webhookUrl = "https://hooks.lan/zeb?x=1";
    s.webhookSecret = "s3cret";
    s.webUrl = "http://192.168.1.5:8080";
    EXPECT_EQ(notify::ParseNotifySettings(notify::FormatNotifySettings(s)), s);
    EXPECT_EQ(notify::CheckNotifySettings(s), "");
    const NotifySettings bad = notify::ParseNotifySettings(
        "mqtt_enabled=yes\nmqtt_port=70000\nmqtt_topic=a/#\nwebhook_url=ftp://x\nweb_url=http://a "
        "b\n"
        "mqtt_host=\x01x\nunknown=1\nnoequals\n");
    EXPECT_EQ(bad, NotifySettings{});
    struct Case {
        const char* name;
        void (*change)(NotifySettings&);
    } cases[] = {
        {"no host", [](NotifySettings& x) { x.mqttHost.clear(); }},
        {"port", [](NotifySettings& x) { x.mqttPort = 0; }},
        {"topic", [](NotifySettings& x) { x.mqttTopic = "/a"; }},
        {"wildcard", [](NotifySettings& x) { x.mqttTopic = "a/+"; }},
        {"webhook", [](NotifySettings& x) { x.webhookUrl = "file:///etc/passwd"; }},
        {"no webhook", [](NotifySettings& x) { x.webhookUrl.clear(); }},
        {"control", [](NotifySettings& x) { x.mqttPassword = "a\nb"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotifySettings changed = s;
        c.change(changed);
        EXPECT_NE(notify::CheckNotifySettings(changed), "");
    }
}

TEST(NotifySettingsTest, EventJsonCarriesKindTimeAndSnapshotUrl) {
    EXPECT_EQ(notify::EventJson(3, FS_EVENT_MOTION_END, 1798113603250, "http://nvr:8080/"),
              "{\"ch\":3,\"type\":8,\"kind\":\"motion_end\",\"t\":1798113603250,"
              "\"time\":\"2026-12-24T12:00:03.250Z\",\"snapshot\":\"http://nvr:8080/api/events/"
              "snapshot?ch=3\\u0026t=1798113603000\"}");
}

TEST(NotifierWaitTest, IdleSleepsUntilTheNextReloadOrConnectTryAndBusyPassesComeSoon) {
    constexpr std::int64_t kNone = INT64_MAX;
    struct Case {
        const char* what;
        bool busy;
        std::int64_t now, nextReload, nextTry;
        int expected;
    } cases[] = {
        {"busy: the next pass after the loop step", true, 1000, 3000, kNone, 50},
        {"busy even with a reload far off", true, 1000, 900000, 900000, 50},
        {"idle: until the settings are looked at again", false, 1000, 3000, kNone, 2000},
        {"idle: a broker's next try comes first", false, 1000, 3000, 1700, 700},
        {"idle: the reload comes before the try", false, 1000, 1300, 5000, 300},
        {"idle: a due reload waits the loop step, not zero", false, 1000, 1000, kNone, 50},
        {"idle: a try already due waits the loop step", false, 1000, 3000, 0, 50},
        {"idle: very far off stays in range", false, 0, kNone - 1, kNone, INT32_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(notify::PassWaitMs(c.busy, c.now, c.nextReload, c.nextTry, 50), c.expected)
            << c.what;
}

// A mosquitto broker of the current user on a free loopback port, its config in a temp folder.
class Broker {
  public:
    Broker(const TempDir& dir, const std::string& extra) {
        conf_ = dir / "mosquitto.conf";
        std::ofstream(conf_) << "listener " << port_ << " 127.0.0.1\npersistence false\n" << extra;
        started_ = process_.Start("/usr/sbin/mosquitto", {"-c", conf_}, {}, dir / "broker");
        // Up once it takes a connection.
        ready_ = started_ && WaitUntil(
                                 [this] {
                                     mosquitto* m = mosquitto_new(nullptr, true, nullptr);
                                     const bool ok =
                                         m && mosquitto_connect(m, "127.0.0.1", port_, 5) == 0;
                                     if (m) mosquitto_destroy(m);
                                     return ok;
                                 },
                                 10000);
    }
    ~Broker() {
        process_.Signal(SIGTERM);
        int status = 0;
        if (!process_.Wait(5000, &status)) process_.Kill();
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }

  private:
    int port_ = LoopbackPort(false).port();
    std::string conf_;
    ChildProcess process_;
    bool started_ = false, ready_ = false;
};

// A subscriber to the whole tree, on libmosquitto's own thread.
class Subscriber {
  public:
    struct Message {
        std::string topic, payload;
        bool retained = false;
    };
    explicit Subscriber(int port, const std::string& filter) : filter_(filter) {
        m_ = mosquitto_new(nullptr, true, this);
        mosquitto_connect_callback_set(m_, [](mosquitto* m, void* self, int) {
            mosquitto_subscribe(m, nullptr, static_cast<Subscriber*>(self)->filter_.c_str(), 1);
        });
        mosquitto_message_callback_set(
            m_, [](mosquitto*, void* self, const mosquitto_message* msg) {
                auto* s = static_cast<Subscriber*>(self);
                std::lock_guard lock(s->mutex_);
                s->messages_.push_back({msg->topic,
                                        std::string(static_cast<const char*>(msg->payload),
                                                    static_cast<std::size_t>(msg->payloadlen)),
                                        msg->retain});
            });
        mosquitto_connect(m_, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_);
    }
    ~Subscriber() {
        mosquitto_disconnect(m_);
        mosquitto_loop_stop(m_, false);
        mosquitto_destroy(m_);
    }
    std::vector<Message> Messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // The messages of one topic, in order.
    std::vector<Message> Of(const std::string& topic) {
        std::vector<Message> out;
        for (const Message& m : Messages())
            if (m.topic == topic) out.push_back(m);
        return out;
    }
    bool WaitFor(const std::string& topic, std::size_t count) {
        return WaitUntil([&] { return Of(topic).size() >= count; }, 20000);
    }

  private:
    std::string filter_;
    mosquitto* m_ = nullptr;
    std::mutex mutex_;
    std::vector<Message> messages_;
};

struct NotifyTest : ::testing::Test {
    static void SetUpTestSuite() { mosquitto_lib_init(); }
    TempDir dir;
    std::string path = dir / "notify.conf";
    RecordingLog log;
};

TEST_F(NotifyTest, MqttPublishesMotionOnOffEventsAndARetainedAvailabilityWithItsLastWill) {
    Broker broker(dir, "allow_anonymous true\n");
    ASSERT_TRUE(broker.ready());
    NotifySettings s = MqttOn(broker.port());
    s.mqttTopic = "home/nvr";
    s.webUrl = "http://nvr.lan:8080";
    WriteSettings(path, s);
    const std::int64_t t0 = 1798113603000;  // 2026-12-24 12:00:03 UTC
    {
        notify::Notifier notifier(Options(path, log));
        ASSERT_TRUE(WaitUntil([&] { return notifier.GetStats().mqttConnected; }, 20000));
        // A subscriber that comes later gets the availability as retained.
        Subscriber sub(broker.port(), "home/nvr/#");
        ASSERT_TRUE(sub.WaitFor("home/nvr/availability", 1));
        EXPECT_EQ(sub.Of("home/nvr/availability")[0].payload, "online");
        EXPECT_TRUE(sub.Of("home/nvr/availability")[0].retained);
        notifier.Notify(1, FS_EVENT_MOTION, t0);
        notifier.Notify(1, FS_EVENT_MOTION_END, t0 + 4000);
        notifier.Notify(4, FS_EVENT_CAMERA_LOST, t0 + 5000);
        ASSERT_TRUE(sub.WaitFor("home/nvr/camera/2/motion", 2));
        ASSERT_TRUE(sub.WaitFor("home/nvr/camera/2/event", 2));
        ASSERT_TRUE(sub.WaitFor("home/nvr/camera/5/event", 1));
        const auto motion = sub.Of("home/nvr/camera/2/motion");
        EXPECT_EQ(motion[0].payload, "ON");
        EXPECT_EQ(motion[1].payload, "OFF");
        const auto events = sub.Of("home/nvr/camera/2/event");
        EXPECT_EQ(events[0].payload, notify::EventJson(2, FS_EVENT_MOTION, t0, s.webUrl));
        EXPECT_EQ(events[1].payload,
                  notify::EventJson(2, FS_EVENT_MOTION_END, t0 + 4000, s.webUrl));
        EXPECT_FALSE(events[0].retained);
        EXPECT_NE(sub.Of("home/nvr/camera/5/event")[0].payload.find("\"kind\":\"camera_lost\""),
                  std::string::npos);
        EXPECT_TRUE(sub.Of("home/nvr/camera/5/motion").empty());
        EXPECT_EQ(notifier.GetStats().mqttSent, 5u);  // the queued ones; "online" besides
    }
    // The notifier's end says offline, retained; the last motion state stays retained.
    Subscriber after(broker.port(), "home/nvr/#");
    ASSERT_TRUE(after.WaitFor("home/nvr/availability", 1));
    ASSERT_TRUE(after.WaitFor("home/nvr/camera/2/motion", 1));
    EXPECT_EQ(after.Of("home/nvr/availability")[0].payload, "offline");
    EXPECT_EQ(after.Of("home/nvr/camera/2/motion")[0].payload, "OFF");
    EXPECT_TRUE(NotifyLines(log).empty());
}

TEST_F(NotifyTest, ARefusedLoginIsOneLogLineAndTheEventsWaitForTheBroker) {
    // No anonymous clients and no users: every login is refused.
    Broker broker(dir, "allow_anonymous false\n");
    ASSERT_TRUE(broker.ready());
    NotifySettings s = MqttOn(broker.port());
    s.mqttUser = "nvr";
    s.mqttPassword = "wrong-secret";
    WriteSettings(path, s);
    notify::Notifier notifier(Options(path, log));
    notifier.Notify(0, FS_EVENT_MOTION, 1798113603000);
    const std::string where = "127.0.0.1:" + std::to_string(broker.port());
    ASSERT_TRUE(WaitUntil([&] { return !NotifyLines(log).empty(); }, 20000));
    // Several retries, one line for the episode; the password is never logged.
    ASSERT_TRUE(WaitUntil([&] { return NotifyLines(log).size() == 1; }, 1000));
    const std::string line = NotifyLines(log)[0];
    EXPECT_EQ(line.rfind("Notifications: MQTT broker " + where + " refused the connection (", 0),
              0u)
        << line;
    for (const std::string& l : log.Texts()) EXPECT_EQ(l.find("wrong-secret"), std::string::npos);
    EXPECT_FALSE(notifier.GetStats().mqttConnected);
    EXPECT_EQ(notifier.GetStats().mqttSent, 0u);
}

std::string Hmac(const std::string& key, const std::string& body) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(body.data()), body.size(), mac, &size);
    std::string hex;
    char b[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(b, sizeof(b), "%02x", mac[i]);
        hex += b;
    }
    return "sha256=" + hex;
}

TEST_F(NotifyTest, AWebhookIsSignedAndRetriedUntilItTakesTheEvent) {
    httplib::Server receiver;
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> posts;  // body, signature
    std::atomic<int> refusals{2};
    receiver.Post("/hook", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            posts.emplace_back(req.body, req.get_header_value("X-ZEB-Signature"));
        }
        // Garbage and a server error before the receiver takes it.
        if (refusals-- > 0) {
            res.status = 500;
            res.set_content("\x01garbage", "text/plain");
            return;
        }
        res.status = 204;
    });
    const int port = receiver.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { receiver.listen_after_bind(); });
    NotifySettings s;
    s.webhookEnabled = true;
    s.webhookUrl = "http://127.0.0.1:" + std::to_string(port) + "/hook";
    s.webhookSecret = "shared-secret";
    WriteSettings(path, s);
    {
        notify::Notifier notifier(Options(path, log));
        notifier.Notify(0, FS_EVENT_MOTION, 1798113603000);
        notifier.Notify(0, FS_EVENT_MOTION_END, 1798113607000);
        EXPECT_TRUE(WaitUntil([&] { return notifier.GetStats().webhookSent == 2; }, 20000));
    }
    receiver.stop();
    serving.join();
    std::lock_guard lock(mutex);
    ASSERT_EQ(posts.size(), 4u);  // two refused tries of the first, then both
    for (const auto& [body, signature] : posts) EXPECT_EQ(signature, Hmac("shared-secret", body));
    EXPECT_EQ(posts[0].first, posts[2].first);
    EXPECT_EQ(posts[2].first, notify::EventJson(1, FS_EVENT_MOTION, 1798113603000, ""));
    EXPECT_EQ(posts[3].first, notify::EventJson(1, FS_EVENT_MOTION_END, 1798113607000, ""));
    EXPECT_EQ(NotifyLines(log),
              std::vector<std::string>{"Notifications: webhook " + s.webhookUrl +
                                       " failed (answer 500); events are kept and retried."});
    for (const std::string& l : log.Texts()) EXPECT_EQ(l.find("shared-secret"), std::string::npos);
}

// The write path's events to a notifier whose broker and webhook are down.
struct Forward final : recording::IRecorderEventObserver {
    notify::Notifier& n;
    explicit Forward(notify::Notifier& notifier) : n(notifier) {}
    void OnRecorderEvent(const recording::RecorderEvent& e) override {
        n.Notify(e.channel, e.type, e.utcMs);
    }
};

struct DownTest : RecordingFixture {
    TempDir dir;
    RecordingLog notifyLog;
    FakeRecordStore store;
};

TEST_F(DownTest, ABrokerAndAWebhookThatAreDownNeitherBlockNorChangeRecording) {
    LoopbackPort refused(false), silent(true);  // nothing listens; listens, never answers
    NotifySettings s = MqttOn(refused.port());
    s.webhookEnabled = true;
    s.webhookUrl = "http://127.0.0.1:" + std::to_string(silent.port()) + "/hook";
    const std::string path = dir / "notify.conf";
    WriteSettings(path, s);
    notify::NotifierOptions options = Options(path, notifyLog);
    options.maxQueued = 8;
    notify::Notifier notifier(options);
    Forward forward(notifier);
    AddChannel(1);
    rec->Video().SetStore(&store);
    rec->Video().SetObserver(&forward);
    ASSERT_EQ(rec->Video().OpenRecordChannel(dlg->m_Channel[0]), 1);
    dlg->m_Channel[0].m_nRecordMode = 1;
    const BYTE data[16] = {};
    // 20 motion episodes of 2 s at 25 frames/s: every frame is written, every event recorded.
    for (int i = 0; i < 20 * 50; ++i) {
        if (i % 50 == 0) rec->Video().EventMotionDataFunc(0, platform::NowLocal(clock));
        rec->Video().OnReceiveVideoData(0, data, sizeof(data), i % 25 == 0 ? 1 : 0);
        clock.Advance(40);
    }
    EXPECT_EQ(store.Count("WriteEx"), 1000);
    int motions = 0, ends = 0;
    for (const auto& c : store.CallsOf("Event_Write")) {
        motions += c.event.nEventType == FS_EVENT_MOTION;
        ends += c.event.nEventType == FS_EVENT_MOTION_END;
    }
    EXPECT_EQ(motions, 20);
    EXPECT_EQ(ends, 20);  // one second after each (post-event recording off)
    // The queues kept the newest and counted the rest; each target logged its episode once.
    EXPECT_TRUE(WaitUntil([&] { return NotifyLines(notifyLog).size() == 2; }, 20000));
    EXPECT_GT(notifier.GetStats().dropped, 0u);
    EXPECT_EQ(notifier.GetStats().mqttSent, 0u);
    rec->Video().SetObserver(nullptr);
    rec->Video().SetStore(nullptr);
}

}  // namespace
}  // namespace zeb::test
