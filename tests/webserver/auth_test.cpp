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

TEST(LoginLimiter, LocksOutAfterRepeatedFailures) {
    test::FakeClock clock;
    LoginLimiter limiter(clock);
    for (int i = 0; i < LoginLimiter::kFreeFailures; ++i) {
        EXPECT_EQ(limiter.WaitMs("10.0.0.1"), 0);
        limiter.Failure("10.0.0.1");
    }
    EXPECT_EQ(limiter.WaitMs("10.0.0.1"), 0);
    limiter.Failure("10.0.0.1");
    EXPECT_EQ(limiter.WaitMs("10.0.0.1"), LoginLimiter::kFirstLockMs);
    EXPECT_EQ(limiter.WaitMs("10.0.0.2"), 0);  // per client
    clock.Advance(LoginLimiter::kFirstLockMs);
    limiter.Failure("10.0.0.1");
    EXPECT_EQ(limiter.WaitMs("10.0.0.1"), 2 * LoginLimiter::kFirstLockMs);
    for (int i = 0; i < 40; ++i) limiter.Failure("10.0.0.1");
    EXPECT_EQ(limiter.WaitMs("10.0.0.1"), LoginLimiter::kMaxLockMs);
    limiter.Success("10.0.0.1");
    EXPECT_EQ(limiter.WaitMs("10.0.0.1"), 0);
}

TEST(Secrets, SameSecret) {
    EXPECT_TRUE(SameSecret("abc", "abc"));
    EXPECT_FALSE(SameSecret("abc", "abd"));
    EXPECT_FALSE(SameSecret("abc", "ab"));
    EXPECT_FALSE(SameSecret("", "a"));
}

}  // namespace
}  // namespace zeb::web
