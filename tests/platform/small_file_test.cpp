#include "platform/small_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace zeb::platform {
namespace {

TEST(SmallFile, ReadsARegularFileWithItsFactsAndRefusesTheRest) {
    test::TempDir dir;
    test::WriteFile(dir / "a", "hello");
    chmod((dir / "a").c_str(), 0600);
    std::string content;
    FileFacts facts;
    ASSERT_TRUE(ReadSmallFile(dir / "a", 5, content, &facts));
    EXPECT_EQ(content, "hello");
    EXPECT_EQ(facts.mode, 0600u);
    EXPECT_EQ(facts.owner, geteuid());
    EXPECT_EQ(facts.size, 5);
    EXPECT_FALSE(ReadSmallFile(dir / "a", 4, content));  // larger than allowed
    EXPECT_FALSE(ReadSmallFile(dir / "missing", 100, content));
    EXPECT_FALSE(ReadSmallFile(dir.path(), 100, content));  // a folder
    ASSERT_EQ(symlink((dir / "a").c_str(), (dir / "link").c_str()), 0);
    EXPECT_FALSE(ReadSmallFile(dir / "link", 100, content));
    EXPECT_FALSE(StatRegularFile(dir / "link", facts));
    EXPECT_TRUE(StatRegularFile(dir / "a", facts));
}

TEST(SmallFile, ListenAddressFromTheSettingsFile) {
    test::TempDir dir;
    struct Case {
        const char* content;
        const char* address;
    };
    for (const Case& c : {Case{"listen=0.0.0.0\n", "0.0.0.0"},
                          Case{"# comment\r\nother=1\r\nlisten=192.168.1.5 \r\n", "192.168.1.5"},
                          Case{"listen=::1", "::1"}, Case{"nolisten=1\n", ""}, Case{"", ""}}) {
        test::WriteFile(dir / "relay.conf", c.content);
        EXPECT_EQ(ConfiguredListenAddress(dir / "relay.conf"), c.address) << c.content;
    }
    EXPECT_EQ(ConfiguredListenAddress(dir / "missing.conf"), "");
}

}  // namespace
}  // namespace zeb::platform
