// The client against Ceph's RADOS Gateway: one cluster for every case, started in
// a network namespace of this process's own.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_service.h"
#include "archive/archive_settings.h"
#include "archive/fleet.h"
#include "platform/clock.h"
#include "platform/small_file.h"
#include "s3link/crc32c.h"
#include "s3link/store.h"
#include "support/ceph_gateway.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "webserver/fleet_api.h"

namespace zeb::s3link {
namespace {

constexpr char kBucket[] = "zeb-archive";

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

std::string AsText(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class Gateway : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        gateway_ = new test::CephGateway;
        skip_ = test::StartPrivateGateway(*gateway_, {kBucket});
    }
    static void TearDownTestSuite() {
        delete gateway_;
        gateway_ = nullptr;
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }

    // Over verified HTTPS (file bodies unsigned) or plain HTTP (signed).
    static StoreConfig Config(bool https = true) {
        StoreConfig c;
        c.endpoint = https ? gateway_->HttpsEndpoint() : gateway_->HttpEndpoint();
        c.caFile = gateway_->caFile();
        c.bucket = kBucket;
        c.accessKey = gateway_->accessKey();
        c.secretKey = gateway_->secretKey();
        c.timeoutMs = 20000;
        return c;
    }
    static std::unique_ptr<IObjectStore> Open(const StoreConfig& c, StoreTuning t = {}) {
        return OpenObjectStore(c, t);
    }

    test::TempDir dir_;
    static inline test::CephGateway* gateway_ = nullptr;
    static inline std::string skip_;
};

TEST_F(Gateway, PutGetHeadListDeleteRoundTrip) {
    auto store = Open(Config());
    const auto data = RandomBytes(100'000, 1);
    const std::string key = "rec1/ch01/2026-12-25/seg 0001 \xc3\xbc.mp4";
    const Status put = store->PutBytes(key, data, "video/mp4",
                                       {{"camera", "Front door"}, {"start-utc", "1798190461"}});
    ASSERT_TRUE(put.ok()) << put.reason;
    ASSERT_TRUE(store->PutBytes("rec1/ch01/2026-12-25/seg0002.mp4", data, "", {}).ok());
    ASSERT_TRUE(store->PutBytes("rec1/ch02/2026-12-25/seg0001.mp4", data, "", {}).ok());

    ObjectInfo info;
    const Status head = store->Head(key, info);
    ASSERT_TRUE(head.ok()) << head.reason;
    EXPECT_EQ(info.size, 100'000);
    EXPECT_EQ(info.etag.size(), 32u);
    EXPECT_GT(info.lastModifiedUtc, 1'700'000'000);
    EXPECT_EQ(info.meta["camera"], "Front door");
    EXPECT_EQ(info.meta["start-utc"], "1798190461");

    std::vector<std::uint8_t> got;
    ASSERT_TRUE(store->GetRange(key, 0, -1, got).ok());
    EXPECT_TRUE(got == data);
    ASSERT_TRUE(store->GetRange(key, 1000, 10, got).ok());
    EXPECT_TRUE(got == std::vector<std::uint8_t>(data.begin() + 1000, data.begin() + 1010));
    ASSERT_TRUE(store->GetRange(key, 99'990, -1, got).ok());
    EXPECT_EQ(got.size(), 10u);
    EXPECT_EQ(store->GetRange(key, 200'000, 10, got).code, kErrServer);  // InvalidRange

    ASSERT_TRUE(store->GetToFile(key, dir_ / "copy.mp4").ok());
    EXPECT_EQ(test::ReadFile(dir_ / "copy.mp4"), AsText(data));

    std::vector<ObjectInfo> list;
    ASSERT_TRUE(store->List("rec1/ch01/", list).ok());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].key, key);
    EXPECT_EQ(list[0].size, 100'000);
    EXPECT_EQ(list[0].etag, info.etag);
    EXPECT_EQ(list[1].key, "rec1/ch01/2026-12-25/seg0002.mp4");

    ASSERT_TRUE(store->Delete(key).ok());
    EXPECT_EQ(store->Head(key, info).code, kErrNotFound);
    EXPECT_EQ(store->GetRange(key, 0, 10, got).code, kErrNotFound);
    EXPECT_EQ(store->GetToFile(key, dir_ / "gone.mp4").code, kErrNotFound);
    EXPECT_FALSE(test::ReadFile(dir_ / "gone.mp4.part").size());
    EXPECT_TRUE(store->Delete(key).ok());  // deleting what is gone is no error
    ASSERT_TRUE(store->List("rec1/ch01/", list).ok());
    EXPECT_EQ(list.size(), 1u);
}

TEST_F(Gateway, ListFollowsContinuationAcrossPages) {
    auto store = Open(Config(), {.listPageKeys = 7});
    const std::uint8_t byte = 7;
    for (int i = 0; i < 23; ++i) {
        char key[64];
        std::snprintf(key, sizeof key, "pages/k%03d", i);
        ASSERT_TRUE(store->PutBytes(key, std::span(&byte, 1), "", {}).ok());
    }
    std::vector<ObjectInfo> list;
    const Status s = store->List("pages/", list);
    ASSERT_TRUE(s.ok()) << s.reason;
    ASSERT_EQ(list.size(), 23u);
    for (int i = 0; i < 23; ++i) {
        char key[64];
        std::snprintf(key, sizeof key, "pages/k%03d", i);
        EXPECT_EQ(list[static_cast<std::size_t>(i)].key, key);
    }
    ASSERT_TRUE(store->List("nothing-here/", list).ok());
    EXPECT_TRUE(list.empty());
}

TEST_F(Gateway, PutFileSingleAndMultipartTable) {
    const std::int64_t part = 64 * 1024;
    const std::int64_t big = 2 << 20;  // parts above 1 MiB have their digests on two threads
    const struct {
        const char* name;
        std::int64_t partSize;
        std::size_t size;
        const char* etagEnd;  // multipart ETags end in -<parts>
    } cases[] = {
        {"empty", part, 0, ""},
        {"one part", part, 1000, ""},
        {"exactly one part", part, static_cast<std::size_t>(part), ""},
        {"part and a byte", part, static_cast<std::size_t>(part) + 1, "-2"},
        {"four parts", part, static_cast<std::size_t>(3 * part + 123), "-4"},
        {"exactly three parts", part, static_cast<std::size_t>(3 * part), "-3"},
        {"one large PUT", big, static_cast<std::size_t>(big - 7), ""},
        {"three large parts", big, static_cast<std::size_t>(2 * big + 5), "-3"},
    };
    unsigned seed = 10;
    for (const bool https : {true, false})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (https ? " over HTTPS" : " over HTTP"));
            auto store = Open(Config(https), {.partSize = c.partSize});
            const auto data = RandomBytes(c.size, ++seed);
            const std::string path = dir_ / "in.bin";
            test::WriteFile(path, AsText(data));
            const std::string key = std::string(https ? "files/https/" : "files/http/") + c.name;
            SentFile sent;
            const Status s = store->PutFile(key, path, {{"channel", "1"}}, &sent);
            ASSERT_TRUE(s.ok()) << s.reason;
            EXPECT_TRUE(sent.hasCrc32c);
            EXPECT_EQ(sent.crc32c, Crc32c(0, data.data(), data.size()));
            ObjectInfo info;
            ASSERT_TRUE(store->Head(key, info).ok());
            EXPECT_EQ(info.size, static_cast<std::int64_t>(c.size));
            EXPECT_EQ(info.meta["channel"], "1");
            const std::string end = c.etagEnd;
            if (end.empty()) {
                EXPECT_EQ(info.etag.find('-'), std::string::npos) << info.etag;
            } else {
                EXPECT_EQ(info.etag.substr(info.etag.size() - end.size()), end) << info.etag;
            }
            ASSERT_TRUE(store->GetToFile(key, dir_ / "out.bin").ok());
            EXPECT_TRUE(test::ReadFile(dir_ / "out.bin") == AsText(data));
        }
}

// Keep-alive: one connection (one TLS handshake) for a run of uploads and reads, single
// PUTs and multipart ones.
TEST_F(Gateway, UploadsReuseOneConnection) {
    for (const bool https : {true, false}) {
        SCOPED_TRACE(https ? "HTTPS" : "HTTP");
        std::atomic<std::int64_t> opened{0};
        auto store = Open(Config(https), {.partSize = 1 << 20, .connectionsOpened = &opened});
        const std::string path = dir_ / "reuse.bin";
        test::WriteFile(path, AsText(RandomBytes(300'000, 7)));
        for (int i = 0; i < 6; ++i) {
            const std::string key = "reuse/" + std::to_string(https) + "/" + std::to_string(i);
            ASSERT_TRUE(store->PutFile(key, path, {}).ok());
            std::vector<std::uint8_t> got;
            ASSERT_TRUE(store->GetRange(key, 0, 10, got).ok());
        }
        EXPECT_EQ(opened.load(), 1);
        // Parts go up four at once: at most four connections, kept for the next file.
        const std::string large = dir_ / "reuse-large.bin";
        test::WriteFile(large, AsText(RandomBytes(6 << 20, 8)));
        ASSERT_TRUE(store->PutFile("reuse/large-1", large, {}).ok());
        const std::int64_t afterFirst = opened.load();
        EXPECT_LE(afterFirst, 4);
        ASSERT_TRUE(store->PutFile("reuse/large-2", large, {}).ok());
        EXPECT_EQ(opened.load(), afterFirst);
    }
}

TEST_F(Gateway, ConcurrentCallsOnOneStore) {
    auto store = Open(Config(), {.partSize = 64 * 1024});
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const auto data = RandomBytes(200'000, 100 + static_cast<unsigned>(t));
            const std::string path = dir_ / ("c" + std::to_string(t));
            test::WriteFile(path, AsText(data));
            for (int i = 0; i < 3; ++i) {
                const std::string key = "concurrent/" + std::to_string(t) + "/" + std::to_string(i);
                std::vector<std::uint8_t> got;
                if (!store->PutFile(key, path, {}).ok() || !store->GetRange(key, 0, -1, got).ok() ||
                    got != data)
                    ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    std::vector<ObjectInfo> list;
    ASSERT_TRUE(store->List("concurrent/", list).ok());
    EXPECT_EQ(list.size(), 12u);
}

TEST_F(Gateway, WrongKeysAreAuthErrorsWithoutTheSecret) {
    StoreConfig wrongSecret = Config();
    wrongSecret.secretKey = "not-the-secret-Zq9";
    StoreConfig wrongKey = Config();
    wrongKey.accessKey = "ZEBUNKNOWNKEY";
    const struct {
        const char* name;
        StoreConfig config;
        const char* engineCode;
    } cases[] = {
        {"wrong secret", wrongSecret, "SignatureDoesNotMatch"},
        {"unknown access key", wrongKey, "InvalidAccessKeyId"},
    };
    const std::uint8_t byte = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = Open(c.config);
        const Status put = store->PutBytes("auth/k", std::span(&byte, 1), "", {});
        EXPECT_EQ(put.code, kErrAuth) << put.reason;
        EXPECT_NE(put.reason.find(c.engineCode), std::string::npos) << put.reason;
        EXPECT_EQ(put.reason.find(c.config.secretKey), std::string::npos) << put.reason;
        std::vector<ObjectInfo> list;
        EXPECT_EQ(store->List("", list).code, kErrAuth);
        ObjectInfo info;
        EXPECT_EQ(store->Head("auth/k", info).code, kErrAuth);  // no body: the status alone
    }
}

TEST_F(Gateway, MissingBucket) {
    StoreConfig c = Config();
    c.bucket = "zeb-no-such-bucket";
    auto store = Open(c);
    const std::uint8_t byte = 1;
    const Status put = store->PutBytes("k", std::span(&byte, 1), "", {});
    EXPECT_EQ(put.code, kErrNoBucket) << put.reason;
    EXPECT_NE(put.reason.find("NoSuchBucket"), std::string::npos) << put.reason;
    std::vector<ObjectInfo> list;
    EXPECT_EQ(store->List("", list).code, kErrNoBucket);
    test::WriteFile(dir_ / "f", std::string(200'000, 'x'));
    EXPECT_EQ(Open(c, {.partSize = 64 * 1024})->PutFile("k", dir_ / "f", {}).code, kErrNoBucket);
}

TEST_F(Gateway, TlsIsVerified) {
    const auto system = [] {
        StoreConfig c = Config();
        c.caFile.clear();
        return c;
    }();
    const auto otherName = [] {
        StoreConfig c = Config();
        c.endpoint = "https://localhost:" + c.endpoint.substr(c.endpoint.rfind(':') + 1);
        return c;
    }();
    const auto unverified = [] {
        StoreConfig c = Config();
        c.caFile.clear();
        c.verifyTls = false;
        return c;
    }();
    const auto plainToTls = [] {
        StoreConfig c = Config();
        c.endpoint = "https://" + gateway_->HttpEndpoint().substr(7);
        return c;
    }();
    const struct {
        const char* name;
        StoreConfig config;
        int code;
    } cases[] = {
        {"the test CA", Config(), kOk},
        {"only the system's CAs", system, kErrTls},
        {"a name the certificate does not carry", otherName, kErrTls},
        {"verification off", unverified, kOk},
        {"TLS to a plain HTTP port", plainToTls, kErrTls},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ObjectInfo> list;
        const Status s = Open(c.config)->List("tls/", list);
        EXPECT_EQ(s.code, c.code) << s.reason;
    }
}

// The bucket's unfinished multipart uploads, as the engine lists them (GET ?uploads
// through curl, which signs by itself): "" when the listing failed.
std::string OpenUploads(const test::CephGateway& gw) {
    test::TempDir out;
    test::ChildProcess curl;
    const std::vector<std::string> args = {
        "-sS",
        "--aws-sigv4",
        "aws:amz:us-east-1:s3",
        "--user",
        gw.accessKey() + ":" + gw.secretKey(),
        "-H",
        "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
        gw.HttpEndpoint() + "/" + kBucket + "?uploads="};
    int status = -1;
    if (!curl.Start("/usr/bin/curl", args, {}, out / "curl") || !curl.Wait(30000, &status) ||
        status != 0)
        return "";
    return curl.StdOut();
}

TEST_F(Gateway, StopOrAFailedReadDuringSlowUploadStoresNothingAndLeavesNoParts) {
    enum Event { kStop, kCut, kChange };  // Stop; the file cut short; its last bytes changed
    const struct {
        const char* name;
        std::size_t bytes;
        std::int64_t partSize;
        Event event;
        int code;
    } cases[] = {
        {"stop, single PUT", 4 << 20, 16 << 20, kStop, kErrStopped},
        {"stop, multipart", 4 << 20, 64 * 1024, kStop, kErrStopped},
        {"file cut short, multipart", 4 << 20, 64 * 1024, kCut, kErrLocalFile},
        // The file's last read sees it changed: its body is not finished (signed or not).
        {"file changed, single PUT", 1 << 20, 16 << 20, kChange, kErrChecksum},
        {"file changed, multipart", 1 << 20, 512 * 1024, kChange, kErrChecksum},
    };
    for (const bool https : {true, false})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (https ? " over HTTPS" : " over HTTP"));
            const std::string path = dir_ / "slow.bin";
            test::WriteFile(path, AsText(RandomBytes(c.bytes, 5)));
            StoreConfig config = Config(https);
            config.maxBytesPerSec = 256 * 1024;  // 4 s per MiB
            auto store = Open(config, {.partSize = c.partSize});
            const std::string key = std::string("slow/") + c.name;
            Status result;
            std::thread upload([&] { result = store->PutFile(key, path, {}); });
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            if (c.event == kCut) {
                ASSERT_EQ(truncate(path.c_str(), 1000), 0);
            } else if (c.event == kChange) {
                const std::string other = AsText(RandomBytes(1000, 6));
                if (FILE* f = std::fopen(path.c_str(), "r+b")) {
                    EXPECT_EQ(std::fseek(f, -1000, SEEK_END), 0);
                    EXPECT_EQ(std::fwrite(other.data(), 1, other.size(), f), other.size());
                    std::fclose(f);
                } else {
                    ADD_FAILURE() << "cannot open " << path;
                }
            } else {
                store->Stop();
            }
            upload.join();
            EXPECT_EQ(result.code, c.code) << result.reason;
            ObjectInfo info;
            EXPECT_EQ(Open(Config())->Head(key, info).code, kErrNotFound);
            const std::string uploads = OpenUploads(*gateway_);
            EXPECT_NE(uploads.find("ListMultipartUploadsResult"), std::string::npos) << uploads;
            EXPECT_EQ(uploads.find("<UploadId>"), std::string::npos) << uploads;
        }
}

TEST_F(Gateway, ExpiryRulesPerPrefix) {
    auto store = Open(Config());
    const Status first = store->SetExpiry("rec1/", 30);
    ASSERT_TRUE(first.ok()) << first.reason;
    const Status second = store->SetExpiry("rec2/", 7);
    ASSERT_TRUE(second.ok()) << second.reason;
    EXPECT_TRUE(store->SetExpiry("rec1/", 14).ok());  // replaces its own rule only
}

// Two recorders (two archive owners with ids of their own) sharing the bucket: each one's
// /api/fleet lists both, fresh, with their cameras.
TEST_F(Gateway, TwoRecordersSeeEachOtherInTheFleet) {
    platform::RealClock clock;
    test::TempDir folders[2];
    std::unique_ptr<archive::ArchiveService> services[2];
    const char* names[2] = {"North yard", "South gate"};
    for (int i = 0; i < 2; ++i) {
        archive::ArchiveSettings s;
        s.enabled = true;
        s.endpoint = gateway_->HttpEndpoint();
        s.bucket = kBucket;
        s.accessKey = gateway_->accessKey();
        s.secretKey = gateway_->secretKey();
        s.publicUrl = "http://nvr" + std::to_string(i + 1) + ".lan:8080/";
        ASSERT_TRUE(platform::ReplaceSmallFile(folders[i] / archive::kArchiveFileName,
                                               archive::FormatArchiveSettings(s), 0600));
        archive::ArchiveServiceOptions o;
        o.folder = folders[i].path();
        o.clock = &clock;
        o.pollMs = 3600000;
        o.fleetPeriodMs = 3600000;
        o.describe = [name = names[i], i] {
            archive::FleetState state;
            state.name = name;
            state.relayPort = 8554;
            state.channels = {{i + 1, std::string("Camera ") + name, true, i == 0}};
            return state;
        };
        services[i] = std::make_unique<archive::ArchiveService>(o);
    }
    ASSERT_NE(services[0]->RecorderId(), services[1]->RecorderId());
    // Each owner's thread registers once at its start (and then not for an hour): read
    // when both are there, so that no rewrite is in flight.
    auto store = Open(Config());
    for (auto& service : services) {
        ObjectInfo info;
        const std::string key = archive::FleetKey(service->RecorderId());
        for (int i = 0; i < 300 && !store->Head(key, info).ok(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(store->Head(key, info).ok()) << key;
    }
    for (int i = 0; i < 2; ++i) {
        httplib::Response res;
        web::HandleFleet(folders[i].path(), res);
        ASSERT_EQ(res.status, 200) << res.body;
        for (int k = 0; k < 2; ++k) {
            const std::string id = services[k]->RecorderId();
            const std::size_t at = res.body.find("{\"id\":\"" + id + "\"");
            ASSERT_NE(at, std::string::npos) << res.body;
            const std::string entry = res.body.substr(at, res.body.find("}]", at) - at);
            EXPECT_NE(entry.find(std::string("\"name\":\"") + names[k] + "\""), std::string::npos);
            EXPECT_NE(entry.find("\"url\":\"http://nvr" + std::to_string(k + 1) + ".lan:8080/\""),
                      std::string::npos);
            EXPECT_NE(entry.find("\"relay\":\"rtsp://nvr" + std::to_string(k + 1) + ".lan:8554\""),
                      std::string::npos);
            EXPECT_NE(entry.find(std::string("\"camera\":\"Camera ") + names[k] + "\""),
                      std::string::npos);
        }
        EXPECT_EQ(res.body.find("\"stale\":true"), std::string::npos) << res.body;
        EXPECT_NE(res.body.find("\"self\":\"" + services[i]->RecorderId() + "\""),
                  std::string::npos);
        EXPECT_NE(res.body.find("\"refused\":0,"), std::string::npos);
    }
}

}  // namespace
}  // namespace zeb::s3link
