#include "streamrelay/digest_auth.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "support/temp_dir.h"

namespace zeb::relay {
namespace {

TEST(Digest, MatchesTheKnownVector) {
    // RFC 2617, 3.5 (the method is GET there).
    DigestFields f;
    ASSERT_TRUE(ParseDigestAuthorization(
        "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", qop=auth, "
        "nc=00000001, cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", "
        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
        f));
    EXPECT_EQ(f.username, "Mufasa");
    EXPECT_EQ(f.nc, "00000001");
    const std::string ha1 = Md5Hex("Mufasa:testrealm@host.com:Circle Of Life");
    EXPECT_EQ(ExpectedDigestResponse(ha1, "GET", f), "6629fae49393a05397450978507c4ef1");
    // Without qop (RFC 2069 form): MD5(HA1:nonce:HA2).
    f.qop.clear();
    EXPECT_EQ(ExpectedDigestResponse(ha1, "GET", f),
              Md5Hex(ha1 + ":" + f.nonce + ":" + Md5Hex("GET:/dir/index.html")));
}

TEST(Digest, RefusesHeadersThatAreNotDigestOrLackFields) {
    DigestFields f;
    EXPECT_FALSE(ParseDigestAuthorization("Basic dXNlcjpwdw==", f));
    EXPECT_FALSE(ParseDigestAuthorization("Digest username=\"a\", realm=\"r\"", f));
    EXPECT_FALSE(ParseDigestAuthorization("Digest username=\"a, realm=\"r\"", f));
    EXPECT_FALSE(ParseDigestAuthorization("Digestusername=\"a\"", f));
}

TEST(Nonce, IsValidThenStaleAndForeignWhenForged) {
    NonceSource nonces("secret", 1000);
    const std::string n = nonces.Make(5000);
    EXPECT_EQ(nonces.Verify(n, 5500), NonceSource::Check::kValid);
    EXPECT_EQ(nonces.Verify(n, 6001), NonceSource::Check::kStale);
    EXPECT_EQ(NonceSource("other").Verify(n, 5500), NonceSource::Check::kForeign);
    std::string forged = n;
    forged[20] = forged[20] == 'a' ? 'b' : 'a';
    EXPECT_EQ(nonces.Verify(forged, 5500), NonceSource::Check::kForeign);
    EXPECT_EQ(nonces.Verify("short", 5500), NonceSource::Check::kForeign);
}

TEST(Failures, DelayGrowsFromTheThirdAndEndsOnSuccess) {
    FailureLimiter limiter;
    std::vector<std::int64_t> delays;
    for (int i = 0; i < 8; ++i) {
        limiter.Failed("10.0.0.1", 1000);
        delays.push_back(limiter.DelayMs("10.0.0.1", 1000));
    }
    EXPECT_EQ(delays, (std::vector<std::int64_t>{0, 0, 1000, 2000, 4000, 8000, 16000, 16000}));
    EXPECT_EQ(limiter.DelayMs("10.0.0.2", 1000), 0);
    EXPECT_EQ(limiter.DelayMs("10.0.0.1", 1000 + 600001), 0);  // forgotten after ten minutes
    limiter.Failed("10.0.0.1", 1000);
    limiter.Failed("10.0.0.1", 1000);
    limiter.Failed("10.0.0.1", 1000);
    limiter.Succeeded("10.0.0.1");
    EXPECT_EQ(limiter.DelayMs("10.0.0.1", 1000), 0);
}

class AuthenticatorTest : public ::testing::Test {
  protected:
    static constexpr char kUri[] = "rtsp://127.0.0.1/ch1";
    void WriteUsers(const std::string& content, mode_t mode) {
        test::WriteFile(path_, content);
        chmod(path_.c_str(), mode);
    }
    std::string Header(const std::string& user, const std::string& password,
                       const std::string& nonce, const std::string& method = "DESCRIBE",
                       const std::string& uri = kUri) {
        DigestFields f;
        f.nonce = nonce;
        f.uri = uri;
        const std::string ha1 = Md5Hex(user + ":" + kRealm + ":" + password);
        return "Digest username=\"" + user + "\", realm=\"ZEB NVR\", nonce=\"" + nonce +
               "\", uri=\"" + f.uri + "\", response=\"" + ExpectedDigestResponse(ha1, method, f) +
               "\"";
    }
    static std::string NonceOf(const std::string& challenge) {
        const std::size_t at = challenge.find("nonce=\"") + 7;
        return challenge.substr(at, challenge.find('"', at) - at);
    }
    test::TempDir dir_;
    std::string path_ = dir_ / "users";
    std::vector<std::string> log_;
    UsersFile users_{path_, [this](const std::string& l) { log_.push_back(l); }};
    NonceSource nonces_{"k", 300000};
    Authenticator auth_{users_, nonces_};
};

TEST_F(AuthenticatorTest, WithoutUsersEveryRequestIsChallenged) {
    const AuthResult first = auth_.Check("OPTIONS", kUri, nullptr, 1000);
    EXPECT_FALSE(first.ok);
    EXPECT_FALSE(first.failure);
    EXPECT_NE(first.challenge.find("Digest realm=\"ZEB NVR\""), std::string::npos);
    const std::string h = Header("viewer", "pw", NonceOf(first.challenge));
    EXPECT_FALSE(auth_.Check("DESCRIBE", kUri, &h, 1000).ok);
}

TEST_F(AuthenticatorTest, AcceptsTheRightPasswordAndRefusesAWrongOne) {
    WriteUsers("# other lines are skipped\nviewer:ZEB NVR:" + Md5Hex("viewer:ZEB NVR:pw") +
                   "\nother:Other realm:" + Md5Hex("other:Other realm:pw") + "\n",
               0600);
    const std::string nonce = NonceOf(auth_.Check("OPTIONS", kUri, nullptr, 1000).challenge);
    const std::string good = Header("viewer", "pw", nonce);
    const AuthResult ok = auth_.Check("DESCRIBE", kUri, &good, 2000);
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.user, "viewer");
    const std::string wrongMethod = good;
    EXPECT_FALSE(auth_.Check("SETUP", kUri, &wrongMethod, 2000).ok);
    const std::string bad = Header("viewer", "wrong", nonce);
    const AuthResult refused = auth_.Check("DESCRIBE", kUri, &bad, 2000);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.failure);
    EXPECT_NE(NonceOf(refused.challenge), "");
    const std::string otherRealm = Header("other", "pw", nonce);
    EXPECT_FALSE(auth_.Check("DESCRIBE", kUri, &otherRealm, 2000).ok);
    for (const auto& line : log_) EXPECT_EQ(line.find("pw"), std::string::npos) << line;
}

TEST_F(AuthenticatorTest, AnExpiredNonceIsStaleUnlessTheSessionIsTheUsers) {
    WriteUsers("viewer:ZEB NVR:" + Md5Hex("viewer:ZEB NVR:pw") + "\n", 0600);
    const std::string nonce = nonces_.Make(1000);
    const std::string h = Header("viewer", "pw", nonce);
    const AuthResult stale = auth_.Check("DESCRIBE", kUri, &h, 1000 + 300001);
    EXPECT_FALSE(stale.ok);
    EXPECT_FALSE(stale.failure);
    EXPECT_NE(stale.challenge.find("stale=true"), std::string::npos);
    EXPECT_TRUE(auth_.Check("DESCRIBE", kUri, &h, 1000 + 300001, "viewer").ok);
    // A nonce of an earlier run with the right password: asked again, not counted as failure.
    const std::string foreign = Header("viewer", "pw", NonceSource("earlier").Make(1000));
    const AuthResult again = auth_.Check("DESCRIBE", kUri, &foreign, 2000);
    EXPECT_FALSE(again.ok);
    EXPECT_FALSE(again.failure);
}

TEST_F(AuthenticatorTest, RefusesAFileOthersCanReadAndRereadsItWhenItChanges) {
    WriteUsers("viewer:ZEB NVR:" + Md5Hex("viewer:ZEB NVR:pw") + "\n", 0644);
    const std::string nonce = nonces_.Make(1000);
    const std::string h = Header("viewer", "pw", nonce);
    EXPECT_FALSE(auth_.Check("DESCRIBE", kUri, &h, 1000).ok);
    chmod(path_.c_str(), 0600);
    EXPECT_TRUE(auth_.Check("DESCRIBE", kUri, &h, 1000).ok);
    WriteUsers("viewer:ZEB NVR:" + Md5Hex("viewer:ZEB NVR:new password") + "\n", 0600);
    // File times are coarse: make sure this rewrite has a time of its own.
    const timespec times[2] = {{1000, 0}, {1000, 0}};
    utimensat(AT_FDCWD, path_.c_str(), times, 0);
    EXPECT_FALSE(auth_.Check("DESCRIBE", kUri, &h, 1000).ok);
    const std::string renewed = Header("viewer", "new password", nonce);
    EXPECT_TRUE(auth_.Check("DESCRIBE", kUri, &renewed, 1000).ok);
}

// The Digest uri must name the request's resource: the same text or the same path (user
// information, host and query aside); another resource is a bad request, not a failure.
TEST_F(AuthenticatorTest, TheDigestUriMustNameTheRequestsResource) {
    WriteUsers("viewer:ZEB NVR:" + Md5Hex("viewer:ZEB NVR:pw") + "\n", 0600);
    const std::string nonce = nonces_.Make(1000);
    const struct {
        const char* digestUri;
        const char* requestUri;
        bool ok;
    } cases[] = {
        {"rtsp://127.0.0.1/ch1", "rtsp://127.0.0.1/ch1", true},
        {"rtsp://127.0.0.1:8554/ch1", "rtsp://viewer@127.0.0.1:8554/ch1", true},
        {"/ch1", "rtsp://127.0.0.1/ch1", true},
        {"rtsp://127.0.0.1/ch1?x=1", "rtsp://127.0.0.1/ch1", true},
        {"rtsp://127.0.0.1/Front%20Door", "rtsp://127.0.0.1/Front Door", true},
        {"*", "*", true},
        {"rtsp://127.0.0.1/ch2", "rtsp://127.0.0.1/ch1", false},
        {"rtsp://127.0.0.1/ch1", "rtsp://127.0.0.1/ch1/track1", false},
        {"*", "rtsp://127.0.0.1/ch1", false},
        {"rtsp://127.0.0.1/ch1", "*", false},
    };
    for (const auto& c : cases) {
        const std::string h = Header("viewer", "pw", nonce, "DESCRIBE", c.digestUri);
        const AuthResult r = auth_.Check("DESCRIBE", c.requestUri, &h, 2000);
        EXPECT_EQ(r.ok, c.ok) << c.digestUri << " for " << c.requestUri;
        EXPECT_EQ(r.badRequest, !c.ok) << c.digestUri << " for " << c.requestUri;
        EXPECT_FALSE(r.failure) << c.digestUri << " for " << c.requestUri;
    }
}

}  // namespace
}  // namespace zeb::relay
