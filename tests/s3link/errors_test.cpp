// Failures to Status codes, keys kept out of reasons, the shared bandwidth cap,
// and the checks made before any request.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "s3link/errors.h"
#include "s3link/rate_limit.h"
#include "s3link/store.h"

namespace zeb::s3link {
namespace {

std::string Err(const std::string& code) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code +
           "</Code><Message></Message><RequestId>tx1</RequestId></Error>";
}

TEST(ErrorMapping, OutcomesTable) {
    const struct {
        const char* name;
        int curl;
        long http;
        std::string body;
        bool stopped;
        bool timedOut;
        bool localFile;
        int code;
        const char* inReason;
    } cases[] = {
        {"ok", CURLE_OK, 200, "", false, false, false, kOk, ""},
        {"no content", CURLE_OK, 204, "", false, false, false, kOk, ""},
        {"partial content", CURLE_OK, 206, "", false, false, false, kOk, ""},
        {"wrong secret", CURLE_OK, 403, Err("SignatureDoesNotMatch"), false, false, false, kErrAuth,
         "refused the signature; check the secret key (SignatureDoesNotMatch, HTTP 403)"},
        {"unknown access key", CURLE_OK, 403, Err("InvalidAccessKeyId"), false, false, false,
         kErrAuth, "InvalidAccessKeyId"},
        {"access denied", CURLE_OK, 403, Err("AccessDenied"), false, false, false, kErrAuth,
         "AccessDenied"},
        {"clock skew", CURLE_OK, 403, Err("RequestTimeTooSkewed"), false, false, false, kErrAuth,
         "check the clock"},
        {"403 without a body", CURLE_OK, 403, "", false, false, false, kErrAuth, "HTTP 403"},
        {"no such key", CURLE_OK, 404, Err("NoSuchKey"), false, false, false, kErrNotFound,
         "no such object"},
        {"HEAD of a missing key", CURLE_OK, 404, "", false, false, false, kErrNotFound, "HTTP 404"},
        {"no such bucket", CURLE_OK, 404, Err("NoSuchBucket"), false, false, false, kErrNoBucket,
         "no such bucket"},
        {"bad digest", CURLE_OK, 400, Err("BadDigest"), false, false, false, kErrChecksum,
         "BadDigest"},
        {"sha256 mismatch", CURLE_OK, 400, Err("XAmzContentSHA256Mismatch"), false, false, false,
         kErrChecksum, "other bytes"},
        {"not implemented", CURLE_OK, 501, Err("NotImplemented"), false, false, false, kErrServer,
         "does not implement this request (NotImplemented, HTTP 501)"},
        {"slow down", CURLE_OK, 503, Err("SlowDown"), false, false, false, kErrServer,
         "answered SlowDown (HTTP 503)"},
        {"unnamed 4xx", CURLE_OK, 400, Err("InvalidArgument"), false, false, false, kErrServer,
         "InvalidArgument"},
        {"html from a proxy", CURLE_OK, 502, "<html>bad gateway</html>", false, false, false,
         kErrServer, "HTTP 502"},
        {"garbage", CURLE_OK, 500, "\x01\x02garbage", false, false, false, kErrServer, "HTTP 500"},
        {"unknown CA", CURLE_PEER_FAILED_VERIFICATION, 0, "", false, false, false, kErrTls,
         "TLS failed"},
        {"no TLS offered", CURLE_SSL_CONNECT_ERROR, 0, "", false, false, false, kErrTls,
         "TLS failed"},
        {"bad CA file", CURLE_SSL_CACERT_BADFILE, 0, "", false, false, false, kErrTls,
         "TLS failed"},
        {"refused", CURLE_COULDNT_CONNECT, 0, "", false, false, false, kErrNetwork, "PUT k: "},
        {"timed out", CURLE_OPERATION_TIMEDOUT, 0, "", false, false, false, kErrNetwork, "PUT k: "},
        {"cut short", CURLE_PARTIAL_FILE, 200, "", false, false, false, kErrNetwork, "PUT k: "},
        {"nothing came", CURLE_GOT_NOTHING, 0, "", false, false, false, kErrNetwork, "PUT k: "},
        {"stopped", CURLE_ABORTED_BY_CALLBACK, 0, "", true, false, false, kErrStopped, "stopped"},
        {"no progress", CURLE_ABORTED_BY_CALLBACK, 0, "", false, true, false, kErrNetwork,
         "timed out"},
        {"local file", CURLE_READ_ERROR, 0, "", false, false, true, kErrLocalFile, "local file"},
        {"not a URL", CURLE_URL_MALFORMAT, 0, "", false, false, false, kErrBadConfig, "endpoint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o;
        o.curlCode = c.curl;
        o.httpStatus = c.http;
        o.body = c.body;
        o.stopped = c.stopped;
        o.timedOut = c.timedOut;
        o.localFileFailed = c.localFile;
        o.what = "PUT k";
        const Status s = MapOutcome(o);
        EXPECT_EQ(s.code, c.code) << s.reason;
        EXPECT_NE(s.reason.find(c.inReason), std::string::npos) << s.reason;
        if (c.code != kOk) {
            EXPECT_EQ(s.reason.rfind("PUT k: ", 0), 0u) << s.reason;
        }
    }
}

TEST(ErrorMapping, ScrubRemovesEverySecret) {
    EXPECT_EQ(Scrub("a s3cr3t b s3cr3ts3cr3t", "s3cr3t"), "a *** b ******");
    EXPECT_EQ(Scrub("nothing here", "s3cr3t"), "nothing here");
    EXPECT_EQ(Scrub("keep", ""), "keep");
}

TEST(RateLimit, ReservationsShareOneRate) {
    RateLimiter limit(1'000'000);  // 1 MB/s: a burst of 100 ms passes at once
    EXPECT_EQ(limit.ChunkBytes(), 100'000);
    EXPECT_EQ(limit.Reserve(100'000, 0), 0);
    // The next 100 kB is due 100 ms later, whichever transfer takes it.
    EXPECT_EQ(limit.Reserve(100'000, 0), 100'000'000);
    EXPECT_EQ(limit.Reserve(50'000, 50'000'000), 100'000'000);
    // After a pause, the bucket is full again but holds no more than the burst.
    EXPECT_EQ(limit.Reserve(100'000, 10'000'000'000), 0);
    EXPECT_EQ(limit.Reserve(100'000, 10'000'000'000), 100'000'000);
}

TEST(RateLimit, ChunksStayBetweenOneKilobyteAndOneMegabyte) {
    EXPECT_EQ(RateLimiter(100).ChunkBytes(), 1024);
    EXPECT_EQ(RateLimiter(1'000'000'000).ChunkBytes(), 1 << 20);
}

StoreConfig GoodConfig() {
    StoreConfig c;
    c.endpoint = "https://127.0.0.1:1";
    c.bucket = "zeb-archive";
    c.accessKey = "AKID";
    c.secretKey = "hunter2-secret";
    return c;
}

TEST(StoreChecks, BadConfigurationsAnswerBadConfigOnEveryCall) {
    const struct {
        const char* name;
        void (*spoil)(StoreConfig&);
    } cases[] = {
        {"no endpoint", [](StoreConfig& c) { c.endpoint.clear(); }},
        {"not http", [](StoreConfig& c) { c.endpoint = "ftp://127.0.0.1"; }},
        {"a path", [](StoreConfig& c) { c.endpoint = "https://127.0.0.1:1/bucket"; }},
        {"credentials in the URL",
         [](StoreConfig& c) { c.endpoint = "https://u:hunter2-secret@h"; }},
        {"no bucket", [](StoreConfig& c) { c.bucket.clear(); }},
        {"upper-case bucket", [](StoreConfig& c) { c.bucket = "Zeb"; }},
        {"bucket with a slash", [](StoreConfig& c) { c.bucket = "zeb/x"; }},
        {"no access key", [](StoreConfig& c) { c.accessKey.clear(); }},
        {"no secret", [](StoreConfig& c) { c.secretKey.clear(); }},
        {"secret with a newline", [](StoreConfig& c) { c.secretKey = "a\nb"; }},
        {"no region", [](StoreConfig& c) { c.region.clear(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreConfig config = GoodConfig();
        c.spoil(config);
        auto store = OpenObjectStore(config);
        std::vector<ObjectInfo> list;
        const Status s = store->List("", list);
        EXPECT_EQ(s.code, kErrBadConfig);
        EXPECT_EQ(store->Delete("k").code, kErrBadConfig);
        EXPECT_EQ(s.reason.find("hunter2"), std::string::npos) << s.reason;
    }
}

TEST(StoreChecks, KeysAndMetadataAreCheckedBeforeAnyRequest) {
    auto store = OpenObjectStore(GoodConfig());  // port 1: nothing listens, nothing is sent
    const std::uint8_t byte = 1;
    const struct {
        const char* name;
        std::string key;
        Metadata meta;
    } cases[] = {
        {"empty key", "", {}},
        {"leading slash", "/a", {}},
        {"control character", "a\nb", {}},
        {"too long", std::string(1025, 'k'), {}},
        {"upper-case metadata name", "k", {{"Camera", "1"}}},
        {"metadata name with a space", "k", {{"a b", "1"}}},
        {"non-ASCII metadata value", "k", {{"camera", "\xc3\xbc"}}},
        {"metadata value with a newline", "k", {{"camera", "a\r\nx-amz-acl: public-read"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store->PutBytes(c.key, std::span(&byte, 1), "", c.meta).code, kErrBadConfig);
    }
    EXPECT_EQ(
        store->PutBytes("k", std::span(&byte, 1), "video/mp4\r\nx-amz-acl: public-read", {}).code,
        kErrBadConfig);
    EXPECT_EQ(store->SetExpiry("rec1/", 0).code, kErrBadConfig);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(store->GetRange("k", -1, 1, out).code, kErrBadConfig);
}

TEST(StoreChecks, MissingLocalFileAndStop) {
    auto store = OpenObjectStore(GoodConfig());
    EXPECT_EQ(store->PutFile("k", "/nonexistent/zeb/file", {}).code, kErrLocalFile);
    store->Stop();
    const Status s = store->PutFile("k", "/nonexistent/zeb/file", {});
    EXPECT_EQ(s.code, kErrStopped);
    ObjectInfo info;
    EXPECT_EQ(store->Head("k", info).code, kErrStopped);
}

TEST(StoreChecks, RefusedConnectionIsANetworkError) {
    StoreConfig config = GoodConfig();
    config.endpoint = "http://127.0.0.1:1";
    auto store = OpenObjectStore(config);
    ObjectInfo info;
    const Status s = store->Head("k", info);
    EXPECT_EQ(s.code, kErrNetwork) << s.reason;
    EXPECT_EQ(s.reason.find("hunter2"), std::string::npos);
}

TEST(StoreChecks, AnEngineThatStallsTimesOut) {
    // A listener that never accepts: the connection opens (the backlog takes it), the
    // request goes out, and nothing ever comes back.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    StoreConfig config = GoodConfig();
    config.endpoint = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    config.timeoutMs = 500;
    ObjectInfo info;
    const Status s = OpenObjectStore(config)->Head("k", info);
    EXPECT_EQ(s.code, kErrNetwork) << s.reason;
    EXPECT_NE(s.reason.find("timed out"), std::string::npos) << s.reason;
    close(listener);
}

}  // namespace
}  // namespace zeb::s3link
