#include "webserver/auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace zeb::web {
namespace {

TEST(PasswordStore, SaltedHashOwnerOnly) {
    test::TempDir dir;
    PasswordStore store(dir / "admin.pw", 1000);
    EXPECT_FALSE(store.IsSet());
    EXPECT_FALSE(store.Verify(""));
    EXPECT_EQ(store.Set("short", true), -1);
    ASSERT_EQ(store.Set("correct horse", true), 0);
    EXPECT_EQ(store.Set("another password", true), -2);
    EXPECT_TRUE(store.Verify("correct horse"));
    EXPECT_FALSE(store.Verify("correct horsE"));
    std::string content = test::ReadFile(dir / "admin.pw");
    EXPECT_EQ(content.rfind("pbkdf2-sha256$1000$", 0), 0u) << content;
    EXPECT_EQ(content.find("correct horse"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat((dir / "admin.pw").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The same password twice gives two different salts.
    PasswordStore other(dir / "other.pw", 1000);
    ASSERT_EQ(other.Set("correct horse", true), 0);
    EXPECT_NE(test::ReadFile(dir / "other.pw"), content);
    test::WriteFile(dir / "admin.pw", "garbage");
    EXPECT_FALSE(store.Verify("correct horse"));
}

TEST(Sessions, ExpireWhenIdleAndWhenOld) {
    test::FakeClock clock;
    SessionTable table(clock);
    Session s = table.Create();
    ASSERT_EQ(s.token.size(), 64u);
    EXPECT_NE(s.token, s.csrf);
    EXPECT_TRUE(table.Find(s.token));
    EXPECT_FALSE(table.Find(""));
    EXPECT_FALSE(table.Find(s.token + "0"));
    clock.Advance(SessionTable::kIdleMs - 1);
    EXPECT_TRUE(table.Find(s.token));  // use restarts the idle time
    clock.Advance(SessionTable::kIdleMs - 1);
    EXPECT_TRUE(table.Find(s.token));
    clock.Advance(SessionTable::kIdleMs);
    EXPECT_FALSE(table.Find(s.token));

    Session old = table.Create();
    for (int i = 0; i < 30; ++i) {
        clock.Advance(SessionTable::kMaxAgeMs / 30);
        table.Find(old.token);
    }
    EXPECT_FALSE(table.Find(old.token));
}

TEST(Sessions, TableIsBounded) {
    test::FakeClock clock;
    SessionTable table(clock);
    Session first = table.Create();
    for (std::size_t i = 0; i < SessionTable::kMaxSessions; ++i) {
        clock.Advance(1);
        table.Create();
    }
    EXPECT_FALSE(table.Find(first.token));
}

// One failed attempt: Begin's wait (0 when it was counted), then End.
std::int64_t Fail(LoginLimiter& limiter, const std::string& client) {
    std::int64_t wait = limiter.Begin(client);
    if (wait == 0) limiter.End(client, false);
    return wait;
}

TEST(LoginLimiter, DelaysGrowPerAddressUpToTheCapAndASuccessClearsThem) {
    test::FakeClock clock;
    LoginLimiter limiter(clock);
    for (int i = 0; i < LoginLimiter::kFreePerClient; ++i) EXPECT_EQ(Fail(limiter, "10.0.0.1"), 0);
    struct Step {
        std::int64_t wait;  // what the next attempt is told
    };
    const Step steps[] = {{1000}, {2000}, {4000}, {8000}, {16000}, {32000}, {60000}, {60000}};
    for (const Step& step : steps) {
        EXPECT_EQ(Fail(limiter, "10.0.0.1"), step.wait);
        clock.Advance(step.wait);
        EXPECT_EQ(Fail(limiter, "10.0.0.1"), 0);
    }
    EXPECT_GT(limiter.Begin("10.0.0.1"), 0);
    clock.Advance(LoginLimiter::kMaxClientDelayMs);
    ASSERT_EQ(limiter.Begin("10.0.0.1"), 0);
    limiter.End("10.0.0.1", true);
    for (int i = 0; i < LoginLimiter::kFreePerClient; ++i) EXPECT_EQ(Fail(limiter, "10.0.0.1"), 0);
}

TEST(LoginLimiter, AttemptsAreCountedBeforeTheirCheckEnds) {
    test::FakeClock clock;
    LoginLimiter limiter(clock);
    // Parallel attempts of one address: none has ended when the next begins.
    int admitted = 0;
    for (int i = 0; i < 60; ++i) admitted += limiter.Begin("10.0.0.1") == 0 ? 1 : 0;
    EXPECT_EQ(admitted, LoginLimiter::kMaxInFlight);
    for (int i = 0; i < admitted; ++i) limiter.End("10.0.0.1", false);
    clock.Advance(LoginLimiter::kFirstDelayMs);
    admitted = 0;
    for (int i = 0; i < 60; ++i) {
        if (limiter.Begin("10.0.0.1") != 0) continue;
        ++admitted;
        limiter.End("10.0.0.1", false);
    }
    EXPECT_EQ(admitted, LoginLimiter::kFreePerClient - LoginLimiter::kMaxInFlight);
}

TEST(LoginLimiter, ManyAddressesShareTheAccountLimit) {
    test::FakeClock clock;
    struct Case {
        int addresses, triesEach;
    };
    for (Case c : {Case{40, 5}, Case{200, 1}, Case{2, 50}}) {
        LoginLimiter fresh(clock);
        int checked = 0;
        for (int a = 0; a < c.addresses; ++a)
            for (int t = 0; t < c.triesEach; ++t)
                checked += Fail(fresh, "127.0.0." + std::to_string(a + 2)) == 0 ? 1 : 0;
        EXPECT_EQ(checked, LoginLimiter::kFreePerAccount) << c.addresses << "x" << c.triesEach;
    }
}

TEST(LoginLimiter, TheOwnerGetsInAfterAtMostTheAccountDelay) {
    test::FakeClock clock;
    LoginLimiter limiter(clock);
    // Others keep failing from many addresses for an hour.
    for (int s = 0; s < 3600; ++s) {
        for (int a = 2; a < 12; ++a) Fail(limiter, "127.0.0." + std::to_string(a));
        clock.Advance(1000);
    }
    std::int64_t wait = limiter.Begin("127.0.0.1");
    EXPECT_LE(wait, LoginLimiter::kMaxAccountDelayMs);
    clock.Advance(wait);
    ASSERT_EQ(limiter.Begin("127.0.0.1"), 0);
    limiter.End("127.0.0.1", true);
    EXPECT_EQ(limiter.Begin("127.0.0.1"), 0);  // the success cleared the account's delay
    limiter.End("127.0.0.1", true);
}

TEST(AuditLog, LinesWithTimeAndSourceRotatedBySize) {
    test::TempDir dir;
    test::FakeClock clock;
    AuditLog audit(dir / "audit.log", clock);
    audit.Write("127.0.0.1", "login");
    audit.Write("", "line\nbreak");
    std::string content = test::ReadFile(dir / "audit.log");
    EXPECT_NE(content.find("Z 127.0.0.1 login\n"), std::string::npos) << content;
    EXPECT_NE(content.find("Z - line break\n"), std::string::npos) << content;
    EXPECT_EQ(content[4], '-');
    struct stat st {};
    ASSERT_EQ(stat((dir / "audit.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string event(1000, 'x');
    for (int i = 0; i < 4000; ++i) audit.Write("10.0.0.1", event);
    for (const char* name : {"audit.log", "audit.log.1", "audit.log.2"}) {
        ASSERT_EQ(stat((dir / name).c_str(), &st), 0) << name;
        EXPECT_LE(static_cast<std::size_t>(st.st_size), AuditLog::kMaxBytes) << name;
    }
    EXPECT_NE(stat((dir / "audit.log.3").c_str(), &st), 0);
}

TEST(Secrets, SameSecret) {
    EXPECT_TRUE(SameSecret("abc", "abc"));
    EXPECT_FALSE(SameSecret("abc", "abd"));
    EXPECT_FALSE(SameSecret("abc", "ab"));
    EXPECT_FALSE(SameSecret("", "a"));
}

}  // namespace
}  // namespace zeb::web
