// An in-memory object store (one bucket) with switchable failures: down, slow (puts wait
// until released), access refused, checksum mismatch, no lifecycle rules; and counters.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "contracts/object_store.h"

namespace zeb::test {

class FakeObjectStore final : public s3link::IObjectStore {
  public:
    struct Object {
        std::vector<std::uint8_t> data;
        std::string contentType;
        s3link::Metadata meta;
    };
    struct Counters {
        int putFiles = 0;  // calls, failed ones too
        int putBytes = 0;
        int gets = 0;
        int heads = 0;
        int lists = 0;
        int deletes = 0;
        int expiries = 0;
        int failures = 0;  // calls answered with an error
    };

    // Every call answers kErrNetwork while down.
    void SetDown(bool down) { Set(down_, down); }
    // Every call answers kErrAuth while set.
    void SetAuthRefused(bool refused) { Set(authRefused_, refused); }
    // Uploads answer kErrChecksum while set (nothing is stored).
    void SetChecksumMismatch(bool mismatch) { Set(checksumMismatch_, mismatch); }
    // SetExpiry answers kErrServer (NotImplemented), as an engine without lifecycle rules.
    void SetNoLifecycle(bool none) { Set(noLifecycle_, none); }
    // The next `times` reads of key answer kErrServer (an engine's 500).
    void FailReads(const std::string& key, int times) {
        std::lock_guard lock(mutex_);
        readFailures_[key] = times;
    }
    // While set, PutFile waits until Release() (or Stop()).
    void SetSlow(bool slow) {
        std::lock_guard lock(mutex_);
        slow_ = slow;
        cv_.notify_all();
    }
    void Release() { SetSlow(false); }
    // Waits (up to 30 s) until some PutFile is held by SetSlow; false when none came.
    bool WaitHeld() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [this] { return held_ > 0; });
    }

    // Changes one byte of a stored object (an engine that damaged it).
    bool Corrupt(const std::string& key, std::size_t at = 0) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(key);
        if (it == objects_.end() || it->second.data.size() <= at) return false;
        it->second.data[at] ^= 0x5a;
        return true;
    }

    // PutFile reports the CRC of the bytes stored with this function (none while unset).
    void SetChecksum(std::function<std::uint32_t(const std::vector<std::uint8_t>&)> crc) {
        std::lock_guard lock(mutex_);
        checksum_ = std::move(crc);
    }

    s3link::Status PutFile(const std::string& key, const std::string& path,
                           const s3link::Metadata& meta,
                           s3link::SentFile* sent = nullptr) override {
        std::unique_lock lock(mutex_);
        ++counters_.putFiles;
        if (slow_) {
            ++held_;
            cv_.notify_all();
            cv_.wait(lock, [this] { return !slow_ || stopped_; });
            --held_;
        }
        if (s3link::Status s = Failure(true); !s.ok()) return s;
        std::ifstream in(path, std::ios::binary);
        if (!in) return Fail({s3link::kErrLocalFile, "the file could not be read: " + path});
        Object& o = objects_[key];
        o.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        o.contentType = "application/octet-stream";
        o.meta = meta;
        if (sent && checksum_) *sent = {true, checksum_(o.data)};
        return {};
    }
    s3link::Status PutBytes(const std::string& key, std::span<const std::uint8_t> data,
                            const std::string& contentType, const s3link::Metadata& meta) override {
        std::lock_guard lock(mutex_);
        ++counters_.putBytes;
        if (s3link::Status s = Failure(true); !s.ok()) return s;
        objects_[key] = Object{{data.begin(), data.end()}, contentType, meta};
        return {};
    }
    s3link::Status GetRange(const std::string& key, std::int64_t offset, std::int64_t length,
                            std::vector<std::uint8_t>& out) override {
        std::lock_guard lock(mutex_);
        ++counters_.gets;
        if (s3link::Status s = Failure(false); !s.ok()) return s;
        if (auto f = readFailures_.find(key); f != readFailures_.end() && f->second > 0) {
            --f->second;
            return Fail({s3link::kErrServer, "the gateway answered UnknownError (HTTP 500)"});
        }
        auto it = objects_.find(key);
        if (it == objects_.end()) return Fail({s3link::kErrNotFound, "no such object: " + key});
        const auto& d = it->second.data;
        const auto from = static_cast<std::size_t>(
            std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(d.size())));
        const std::size_t to =
            length < 0 ? d.size() : std::min(d.size(), from + static_cast<std::size_t>(length));
        out.assign(d.begin() + static_cast<std::ptrdiff_t>(from),
                   d.begin() + static_cast<std::ptrdiff_t>(to));
        return {};
    }
    s3link::Status GetToFile(const std::string& key, const std::string& path) override {
        std::vector<std::uint8_t> data;
        if (s3link::Status s = GetRange(key, 0, -1, data); !s.ok()) return s;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        return out ? s3link::Status{} : s3link::Status{s3link::kErrLocalFile, "not written"};
    }
    s3link::Status Head(const std::string& key, s3link::ObjectInfo& info) override {
        std::lock_guard lock(mutex_);
        ++counters_.heads;
        if (s3link::Status s = Failure(false); !s.ok()) return s;
        auto it = objects_.find(key);
        if (it == objects_.end()) return Fail({s3link::kErrNotFound, "no such object: " + key});
        info = Info(it->first, it->second);
        info.meta = it->second.meta;
        return {};
    }
    s3link::Status List(const std::string& prefix, std::vector<s3link::ObjectInfo>& out) override {
        std::lock_guard lock(mutex_);
        ++counters_.lists;
        out.clear();
        if (s3link::Status s = Failure(false); !s.ok()) return s;
        for (const auto& [key, o] : objects_)
            if (key.rfind(prefix, 0) == 0) out.push_back(Info(key, o));
        return {};
    }
    s3link::Status Delete(const std::string& key) override {
        std::lock_guard lock(mutex_);
        ++counters_.deletes;
        if (s3link::Status s = Failure(false); !s.ok()) return s;
        objects_.erase(key);
        return {};
    }
    s3link::Status SetExpiry(const std::string& prefix, int days) override {
        std::lock_guard lock(mutex_);
        ++counters_.expiries;
        if (s3link::Status s = Failure(false); !s.ok()) return s;
        if (noLifecycle_)
            return Fail({s3link::kErrServer, "the engine has no lifecycle rules (NotImplemented)"});
        expiry_[prefix] = days;
        return {};
    }
    void Stop() override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        cv_.notify_all();
    }

    // Test side.
    bool Has(const std::string& key) const {
        std::lock_guard lock(mutex_);
        return objects_.count(key) != 0;
    }
    Object Get(const std::string& key) const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(key);
        return it == objects_.end() ? Object{} : it->second;
    }
    std::string Text(const std::string& key) const {
        const Object o = Get(key);
        return std::string(o.data.begin(), o.data.end());
    }
    std::vector<std::string> Keys() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [key, o] : objects_) out.push_back(key);
        return out;
    }
    void PutText(const std::string& key, const std::string& text) {
        std::lock_guard lock(mutex_);
        objects_[key] = Object{{text.begin(), text.end()}, "text/plain", {}};
    }
    std::map<std::string, int> Expiries() const {
        std::lock_guard lock(mutex_);
        return expiry_;
    }
    Counters Count() const {
        std::lock_guard lock(mutex_);
        return counters_;
    }

  private:
    void Set(bool& flag, bool value) {
        std::lock_guard lock(mutex_);
        flag = value;
    }
    static s3link::ObjectInfo Info(const std::string& key, const Object& o) {
        s3link::ObjectInfo info;
        info.key = key;
        info.size = static_cast<std::int64_t>(o.data.size());
        info.etag = "\"" + std::to_string(o.data.size()) + "\"";
        return info;
    }
    s3link::Status Fail(s3link::Status s) {
        ++counters_.failures;
        return s;
    }
    // The switched failure of a call, in the order a real engine meets them.
    s3link::Status Failure(bool upload) {
        if (stopped_) return Fail({s3link::kErrStopped, "stopped"});
        if (down_) return Fail({s3link::kErrNetwork, "could not connect to the gateway"});
        if (authRefused_)
            return Fail(
                {s3link::kErrAuth, "the gateway refused the access key (InvalidAccessKeyId)"});
        if (upload && checksumMismatch_)
            return Fail({s3link::kErrChecksum, "the gateway stored other bytes than were sent"});
        return {};
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::string, Object> objects_;
    std::map<std::string, int> expiry_;
    std::map<std::string, int> readFailures_;
    std::function<std::uint32_t(const std::vector<std::uint8_t>&)> checksum_;
    Counters counters_;
    bool down_ = false;
    bool authRefused_ = false;
    bool checksumMismatch_ = false;
    bool noLifecycle_ = false;
    bool slow_ = false;
    bool stopped_ = false;
    int held_ = 0;
};

}  // namespace zeb::test
