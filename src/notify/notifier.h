// Notifications of the recorder's events: MQTT (libmosquitto) and a webhook (libcurl), on a
// thread of their own. Events are copied into bounded queues (the oldest goes when one is full,
// counted) and sent from there, so a camera thread or the window thread never waits for the
// network; a broker or webhook that is down, slow, refuses or answers garbage keeps them queued
// and is retried with a growing pause, with one line in the daily log per failure episode.
// The settings file is read again whenever it changes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "contracts/log_sink.h"
#include "notify/notify_settings.h"

struct mosquitto;

namespace zeb::notify {

struct NotifierOptions {
    std::string settingsPath;  // notify.conf
    logging::ILogSink* log = nullptr;
    std::string clientId = "zeb-nvr";
    // Pauses after failures: base, doubled per failure up to max.
    int retryBaseMs = 1000;
    int retryMaxMs = 60000;
    // Each queue (MQTT messages, webhook posts) keeps at most this many.
    std::size_t maxQueued = 256;
    // How often the settings file is looked at.
    int reloadMs = 2000;
    // A webhook's answer and an MQTT broker's connect answer within this.
    int timeoutMs = 5000;
};

// The notifier's sleep after a pass, in ms: loopMs while busy (a broker connection whose
// network loop runs every pass, or queued events); idle, until the settings file is next due
// to be looked at or a broker's next connect try (INT64_MAX: none), and never below loopMs.
// A new event wakes the thread at once.
int PassWaitMs(bool busy, std::int64_t nowMs, std::int64_t nextReloadMs, std::int64_t nextTryMs,
               int loopMs);

class Notifier final {
  public:
    explicit Notifier(NotifierOptions options);
    // Publishes "offline" to a connected broker, then stops.
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Any thread: copies the event (channel 0..31, an FS_EVENT_* code, UTC ms) into the queues
    // of what is enabled and returns.
    void Notify(int channel, int type, std::int64_t utcMs);

    struct Stats {
        std::uint64_t mqttSent = 0;  // messages the broker took
        std::uint64_t webhookSent = 0;
        std::uint64_t dropped = 0;  // left out of a full queue
        bool mqttConnected = false;
    };
    Stats GetStats();

    // The MQTT client's callbacks (on the notifier's thread).
    void OnConnect(int rc);
    void OnDisconnect(int rc);

  private:
    struct Message {
        std::string topic;
        std::string payload;
        bool retain = false;
    };
    // One failing target: its episode is logged once, its pauses grow.
    struct Target {
        bool failing = false;
        int failures = 0;
        std::int64_t nextTryMs = 0;
    };

    void Run();
    void Reload();
    void StepMqtt(const NotifySettings& s);
    void StepWebhook(const NotifySettings& s);
    void Publish(const Message& m, bool& ok);
    void CloseMqtt(bool sayOffline);
    void Fail(Target& t, const std::string& line);
    void Recovered(Target& t);
    template <class T>
    void PushBounded(std::deque<T>& q, T item);

    NotifierOptions options_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    NotifySettings settings_;  // under mutex_
    std::deque<Message> mqttQueue_;
    std::deque<std::string> webhookQueue_;
    Stats stats_;
    // The thread's own.
    std::int64_t settingsMtime_ = -1;
    std::int64_t nextReloadMs_ = 0;
    mosquitto* mosq_ = nullptr;
    NotifySettings mqttFor_;  // the settings mosq_ was made with
    bool connecting_ = false;
    bool connected_ = false;
    std::int64_t connectDeadlineMs_ = 0;
    Target mqtt_, webhook_;
    std::thread thread_;
};

}  // namespace zeb::notify
