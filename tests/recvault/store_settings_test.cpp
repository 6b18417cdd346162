// store.conf: the segment length, taken only when it is a number in range.
#include <gtest/gtest.h>

#include "recvault/store_settings.h"
#include "support/temp_dir.h"

namespace zeb::test {
namespace {

using recvault::RecVaultOptions;

TEST(StoreSettings, TheSegmentLengthIsTakenOnlyInRange) {
    const struct {
        const char* text;
        int seconds;
    } cases[] = {
        {"segment_seconds=2\n", 2},
        {"# short segments\r\nsegment_seconds=300\r\n", 300},
        {"segment_seconds=3600", 3600},
        {"segment_seconds=1\n", 60},
        {"segment_seconds=3601\n", 60},
        {"segment_seconds=0\n", 60},
        {"segment_seconds=-5\n", 60},
        {"segment_seconds=10s\n", 60},
        {"segment_seconds= 10\n", 60},
        {"segment_seconds=\n", 60},
        {"segment_seconds=99999999999999\n", 60},
        {"segments=10\n", 60},
        {"", 60},
        {"segment_seconds=5\nsegment_seconds=bad\n", 5},
    };
    for (const auto& c : cases) {
        RecVaultOptions options;
        recvault::ParseStoreSettings(c.text, options);
        EXPECT_EQ(options.segmentSeconds, c.seconds) << c.text;
    }
}

TEST(StoreSettings, AMissingFileChangesNothingAndAFileIsRead) {
    TempDir tmp;
    RecVaultOptions options;
    options.segmentSeconds = 7;
    recvault::LoadStoreSettings(tmp / recvault::kStoreSettingsFileName, options);
    EXPECT_EQ(options.segmentSeconds, 7);
    WriteFile(tmp / recvault::kStoreSettingsFileName, "segment_seconds=4\n");
    recvault::LoadStoreSettings(tmp / recvault::kStoreSettingsFileName, options);
    EXPECT_EQ(options.segmentSeconds, 4);
}

}  // namespace
}  // namespace zeb::test
