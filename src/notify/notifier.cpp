#include "notify/notifier.h"

#include <curl/curl.h>
#include <mosquitto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "contracts/fs_control.h"
#include "notify/event_json.h"
#include "platform/text_rules.h"

namespace zeb::notify {
namespace {

constexpr int kKeepAliveS = 30;
constexpr int kLoopMs = 50;

std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string Hex(const unsigned char* data, unsigned int size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string Signature(const std::string& secret, const std::string& body) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(body.data()), body.size(), mac, &size);
    return "sha256=" + Hex(mac, size);
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

bool SameMqtt(const NotifySettings& a, const NotifySettings& b) {
    return a.mqttEnabled == b.mqttEnabled && a.mqttHost == b.mqttHost && a.mqttPort == b.mqttPort &&
           a.mqttUser == b.mqttUser && a.mqttPassword == b.mqttPassword &&
           a.mqttTopic == b.mqttTopic;
}

void ConnectCallback(mosquitto*, void* self, int rc) {
    static_cast<Notifier*>(self)->OnConnect(rc);
}
void DisconnectCallback(mosquitto*, void* self, int rc) {
    static_cast<Notifier*>(self)->OnDisconnect(rc);
}

std::once_flag g_libraries;

}  // namespace

Notifier::Notifier(NotifierOptions options) : options_(std::move(options)) {
    // Both libraries are set up once for the process and never torn down.
    std::call_once(g_libraries, [] {
        mosquitto_lib_init();
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
    Reload();
    thread_ = std::thread([this] { Run(); });
}

Notifier::~Notifier() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

template <class T>
void Notifier::PushBounded(std::deque<T>& q, T item) {
    if (q.size() >= options_.maxQueued) {
        q.pop_front();
        ++stats_.dropped;
    }
    q.push_back(std::move(item));
}

void Notifier::Notify(int channel, int type, std::int64_t utcMs) {
    {
        std::lock_guard lock(mutex_);
        const int ch = channel + 1;
        const std::string json = EventJson(ch, type, utcMs, settings_.webUrl);
        if (settings_.mqttEnabled) {
            const std::string camera = settings_.mqttTopic + "/camera/" + std::to_string(ch);
            if (type == FS_EVENT_MOTION || type == FS_EVENT_MOTION_END)
                PushBounded(mqttQueue_, Message{camera + "/motion",
                                                type == FS_EVENT_MOTION ? "ON" : "OFF", true});
            PushBounded(mqttQueue_, Message{camera + "/event", json, false});
        }
        if (settings_.webhookEnabled) PushBounded(webhookQueue_, json);
    }
    wake_.notify_all();
}

Notifier::Stats Notifier::GetStats() {
    std::lock_guard lock(mutex_);
    return stats_;
}

void Notifier::Reload() {
    std::int64_t mtime = 0;
    NotifySettings s = LoadNotifySettings(options_.settingsPath, &mtime);
    if (mtime == settingsMtime_) return;
    settingsMtime_ = mtime;
    std::lock_guard lock(mutex_);
    if (!s.mqttEnabled) mqttQueue_.clear();
    if (!s.webhookEnabled) webhookQueue_.clear();
    settings_ = std::move(s);
}

int PassWaitMs(bool busy, std::int64_t nowMs, std::int64_t nextReloadMs, std::int64_t nextTryMs,
               int loopMs) {
    if (busy) return loopMs;
    const std::int64_t due = std::min(nextReloadMs, nextTryMs) - nowMs;
    return static_cast<int>(std::clamp<std::int64_t>(due, loopMs, INT32_MAX));
}

void Notifier::Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        lock.unlock();
        if (NowMs() >= nextReloadMs_) {
            Reload();
            nextReloadMs_ = NowMs() + options_.reloadMs;
        }
        NotifySettings s;
        {
            std::lock_guard copy(mutex_);
            s = settings_;
        }
        StepMqtt(s);
        StepWebhook(s);
        const bool mqttDue = s.mqttEnabled && !s.mqttHost.empty() && mosq_ == nullptr;
        lock.lock();
        if (stop_) break;
        // While connected the client's network loop runs every pass.
        const bool busy = mosq_ != nullptr || !mqttQueue_.empty() || !webhookQueue_.empty();
        wake_.wait_for(lock, std::chrono::milliseconds(
                                 PassWaitMs(busy, NowMs(), nextReloadMs_,
                                            mqttDue ? mqtt_.nextTryMs : INT64_MAX, kLoopMs)));
    }
    lock.unlock();
    CloseMqtt(true);
}

void Notifier::Fail(Target& t, const std::string& line) {
    t.nextTryMs = NowMs() + std::min<std::int64_t>(static_cast<std::int64_t>(options_.retryBaseMs)
                                                       << std::min(t.failures, 16),
                                                   options_.retryMaxMs);
    ++t.failures;
    if (t.failing) return;
    t.failing = true;
    if (options_.log) options_.log->WriteLog(line, 0);
}

void Notifier::Recovered(Target& t) {
    t.failing = false;
    t.failures = 0;
    t.nextTryMs = 0;
}

void Notifier::OnConnect(int rc) {
    connecting_ = false;
    const std::string where = mqttFor_.mqttHost + ":" + std::to_string(mqttFor_.mqttPort);
    if (rc != 0) {
        Fail(mqtt_, "Notifications: MQTT broker " + where + " refused the connection (" +
                        mosquitto_connack_string(rc) + "); events are kept and retried.");
        mosquitto_disconnect(mosq_);
        return;
    }
    connected_ = true;
    {
        std::lock_guard lock(mutex_);
        stats_.mqttConnected = true;
    }
    Recovered(mqtt_);
    bool ok = true;
    Publish(Message{mqttFor_.mqttTopic + "/availability", "online", true}, ok);
}

void Notifier::OnDisconnect(int rc) {
    const bool was = connected_;
    connected_ = false;
    connecting_ = false;
    {
        std::lock_guard lock(mutex_);
        stats_.mqttConnected = false;
    }
    if (rc != 0 && was)
        Fail(mqtt_, "Notifications: MQTT broker " + mqttFor_.mqttHost + ":" +
                        std::to_string(mqttFor_.mqttPort) +
                        " closed the connection; events are kept and retried.");
}

void Notifier::Publish(const Message& m, bool& ok) {
    const int rc =
        mosquitto_publish(mosq_, nullptr, m.topic.c_str(), static_cast<int>(m.payload.size()),
                          m.payload.data(), 1, m.retain);
    ok = rc == MOSQ_ERR_SUCCESS;
}

void Notifier::CloseMqtt(bool sayOffline) {
    if (!mosq_) return;
    if (sayOffline && connected_) {
        bool ok = false;
        Publish(Message{mqttFor_.mqttTopic + "/availability", "offline", true}, ok);
        // Lets the broker take it before the connection goes.
        for (int i = 0; ok && i < 10 && mosquitto_want_write(mosq_); ++i)
            mosquitto_loop(mosq_, kLoopMs, 1);
    }
    mosquitto_disconnect(mosq_);
    mosquitto_loop(mosq_, 0, 1);
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    connected_ = connecting_ = false;
    std::lock_guard lock(mutex_);
    stats_.mqttConnected = false;
}

void Notifier::StepMqtt(const NotifySettings& s) {
    if (mosq_ && !SameMqtt(s, mqttFor_)) {
        CloseMqtt(true);
        Recovered(mqtt_);
    }
    if (!s.mqttEnabled || s.mqttHost.empty()) return;
    const std::int64_t now = NowMs();
    const std::string where = s.mqttHost + ":" + std::to_string(s.mqttPort);
    if (!connected_ && !connecting_) {
        if (now < mqtt_.nextTryMs) return;
        if (mosq_) CloseMqtt(false);
        mqttFor_ = s;
        mosq_ = mosquitto_new(options_.clientId.c_str(), true, this);
        if (!mosq_) return;
        mosquitto_connect_callback_set(mosq_, ConnectCallback);
        mosquitto_disconnect_callback_set(mosq_, DisconnectCallback);
        if (!s.mqttUser.empty())
            mosquitto_username_pw_set(mosq_, s.mqttUser.c_str(),
                                      s.mqttPassword.empty() ? nullptr : s.mqttPassword.c_str());
        const std::string availability = s.mqttTopic + "/availability";
        mosquitto_will_set(mosq_, availability.c_str(), 7, "offline", 1, true);
        const int rc = mosquitto_connect(mosq_, s.mqttHost.c_str(), s.mqttPort, kKeepAliveS);
        if (rc != MOSQ_ERR_SUCCESS) {
            Fail(mqtt_, "Notifications: MQTT broker " + where + " cannot be reached (" +
                            mosquitto_strerror(rc) + "); events are kept and retried.");
            CloseMqtt(false);
            return;
        }
        connecting_ = true;
        connectDeadlineMs_ = now + options_.timeoutMs;
    }
    const int rc = mosquitto_loop(mosq_, 0, 1);
    if (connecting_ && (rc != MOSQ_ERR_SUCCESS || now > connectDeadlineMs_)) {
        Fail(mqtt_, "Notifications: MQTT broker " + where +
                        " did not answer the connection; events are kept and retried.");
        CloseMqtt(false);
        return;
    }
    if (!connected_) {
        if (!connecting_) {
            if (rc != MOSQ_ERR_SUCCESS && !mqtt_.failing)
                Fail(mqtt_, "Notifications: MQTT broker " + where + " failed (" +
                                mosquitto_strerror(rc) + "); events are kept and retried.");
            CloseMqtt(false);
        }
        return;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        OnDisconnect(rc);
        return;
    }
    while (connected_) {
        Message m;
        {
            std::lock_guard lock(mutex_);
            if (mqttQueue_.empty()) break;
            m = mqttQueue_.front();
        }
        bool ok = false;
        Publish(m, ok);
        if (!ok) break;
        std::lock_guard lock(mutex_);
        if (!mqttQueue_.empty()) mqttQueue_.pop_front();
        ++stats_.mqttSent;
    }
    mosquitto_loop(mosq_, 0, 1);
}

void Notifier::StepWebhook(const NotifySettings& s) {
    if (!s.webhookEnabled || s.webhookUrl.empty()) return;
    while (NowMs() >= webhook_.nextTryMs) {
        std::string body;
        {
            std::lock_guard lock(mutex_);
            if (stop_ || webhookQueue_.empty()) return;
            body = webhookQueue_.front();
        }
        CURL* curl = curl_easy_init();
        if (!curl) return;
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        const std::string signature = "X-ZEB-Signature: " + Signature(s.webhookSecret, body);
        headers = curl_slist_append(headers, signature.c_str());
        curl_easy_setopt(curl, CURLOPT_URL, s.webhookUrl.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeoutMs));
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
        const CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        if (rc != CURLE_OK || status < 200 || status > 299) {
            const std::string why =
                rc != CURLE_OK ? curl_easy_strerror(rc) : "answer " + std::to_string(status);
            Fail(webhook_, "Notifications: webhook " + platform::RedactUrl(s.webhookUrl) +
                               " failed (" + why + "); events are kept and retried.");
            return;
        }
        Recovered(webhook_);
        std::lock_guard lock(mutex_);
        if (!webhookQueue_.empty()) webhookQueue_.pop_front();
        ++stats_.webhookSent;
    }
}

}  // namespace zeb::notify
