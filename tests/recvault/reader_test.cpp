// The read side: listing, export of a range across segments, verification, the tool.
#include <gtest/gtest.h>

#include <filesystem>

#include "recvault/reader.h"
#include "recvault/store.h"
#include "support/stream_fixture.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/temp_dir.h"

namespace zeb::test {
namespace {
namespace fs = std::filesystem;

class ReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        drives_.AddDrive('C', tmp_ / "c");
        frames_ = MakeFrames(tmp_.path(), FS_CODEC_H264, 25, 10, 10);
        ASSERT_EQ(frames_.size(), 250u);
        recvault::RecVaultOptions o = TestOptions(10);
        recvault::RecVault store(drives_, nullptr, o);
        OpenStore(store, "C");
        FS_HANDLE h = OpenChannel(store, 7);
        ASSERT_EQ(FeedFrames(store, h, FS_CODEC_H264, frames_, start_, 10), 0);
        _EVENT_RECORD_ ev{0, 0, 1, FS_EVENT_MOTION, 7};
        ASSERT_EQ(store.Event_Write(&h, &ev), 0);
    }
    std::string Folder() { return tmp_ / "c/ZEB NVR Record"; }
    TempDir tmp_;
    FakeDriveTable drives_;
    std::vector<Frame> frames_;
    const std::int64_t start_ = UtcMs(2026, 12, 24, 10);
};

TEST_F(ReaderTest, ListsByChannelAndTime) {
    recvault::StoreReader reader;
    ASSERT_TRUE(reader.Open(Folder()));
    EXPECT_EQ(reader.Segments(7, 0, INT64_MAX).size(), 3u);
    EXPECT_EQ(reader.Segments(8, 0, INT64_MAX).size(), 0u);
    EXPECT_EQ(reader.Segments(0, start_ + 9000, start_ + 11000).size(), 2u);
    EXPECT_EQ(reader.Segments(7, start_ + 25000, start_ + 30000).size(), 0u);
    EXPECT_EQ(reader.Events(7, 0, INT64_MAX).size(), 1u);
    EXPECT_EQ(recvault::ParseUtcText("2026-12-24T10:00:00Z"), start_);
    EXPECT_EQ(recvault::ParseUtcText("2026-12-24T10:00:00.250Z"), start_ + 250);
    EXPECT_EQ(recvault::ParseUtcText("2026-12-24 10:00"), -1);
}

TEST_F(ReaderTest, ExportsARangeAcrossTwoSegments) {
    recvault::StoreReader reader;
    ASSERT_TRUE(reader.Open(Folder()));
    recvault::ExportResult res;
    const std::string out = tmp_ / "export.mp4";
    ASSERT_EQ(reader.Export(7, start_ + 7500, start_ + 13000, out, &res), 0);
    EXPECT_EQ(res.segments, 2);
    EXPECT_EQ(res.firstUtcMs, start_ + 7000);  // the key frame before the start
    EXPECT_EQ(res.frames, 60u);
    Probe p = FfProbe(out);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.frames, 60);
    EXPECT_NEAR(p.duration, 6.0, 0.2);
    EXPECT_EQ(reader.Export(7, start_ + 60000, start_ + 70000, tmp_ / "none.mp4", &res), -ENOENT);
}

TEST_F(ReaderTest, ToolVerifiesAndReportsAMissingFile) {
    // Every program of the build lands beside this test.
    const std::string tool = fs::read_symlink("/proc/self/exe").parent_path() / "recvault-tool";
    EXPECT_EQ(RunProgram({tool, "verify", Folder()}, tmp_ / "v1.txt"), 0);
    EXPECT_EQ(ReadFile(tmp_ / "v1.txt"), "ok\n");
    EXPECT_EQ(RunProgram({tool, "list", Folder(), "7"}, tmp_ / "l.txt"), 0);
    EXPECT_EQ(
        ReadFile(tmp_ / "l.txt").rfind("ch07 2026-12-24T10:00:00.000Z 2026-12-24T10:00:10", 0), 0u);
    fs::remove(Folder() + "/ch07/20261224/100010.000.mp4");
    EXPECT_EQ(RunProgram({tool, "verify", Folder()}, tmp_ / "v2.txt"), 1);
    EXPECT_EQ(ReadFile(tmp_ / "v2.txt"), "ch07/20261224/100010.000.mp4: file missing\n");
    EXPECT_EQ(RunProgram({tool, "export", Folder(), "7", "2026-12-24T10:00:20Z",
                          "2026-12-24T10:00:22Z", tmp_ / "x.mp4"}),
              0);
    EXPECT_EQ(FfProbe(tmp_ / "x.mp4").frames, 20);
}

TEST_F(ReaderTest, ToolPrintsTheTimelineOfALocalDay) {
    const std::string tool = fs::read_symlink("/proc/self/exe").parent_path() / "recvault-tool";
    const char* tz = std::getenv("TZ");
    const std::string saved = tz != nullptr ? tz : "";
    setenv("TZ", "UTC", 1);  // the tool runs with the test's environment
    EXPECT_EQ(RunProgram({tool, "timeline", Folder(), "7", "2026-12-24"}, tmp_ / "t.txt"), 0);
    EXPECT_EQ(RunProgram({tool, "timeline", Folder(), "7", "2026-02-30"}, tmp_ / "bad.txt"), 2);
    if (tz != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    const std::string out = ReadFile(tmp_ / "t.txt");
    EXPECT_EQ(out.rfind("recorded 2026-12-24T10:00:00.000Z 2026-12-24T10:00:2", 0), 0u) << out;
    EXPECT_NE(out.find("\ngap 2026-12-24T00:00:00.000Z 2026-12-24T10:00:00.000Z\n"),
              std::string::npos)
        << out;
}

}  // namespace
}  // namespace zeb::test
