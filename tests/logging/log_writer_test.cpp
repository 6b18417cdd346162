#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "logging/log_writer.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using zeb::logging::LogWriter;
using zeb::test::FakeClock;
using zeb::test::ReadFile;

namespace {

struct WriterFixture : ::testing::Test {
    zeb::test::TempDir root;
    FakeClock clock{zeb::test::LocalMs(2026, 12, 24, 10, 5, 7)};
    zeb::ui::ListModel screen;
    LogWriter log{clock, &screen};
    void SetUp() override { log.SetAppDataPath(root.path()); }
    std::string Today() { return ReadFile(root / "ZEB NVR/Log/20261224.txt"); }
};

TEST_F(WriterFixture, FileAndScreenLinesHaveTheirFormats) {
    log.WriteLog("Start ZEB NVR failed.", 1);
    EXPECT_EQ(Today(), "<12-24 10:05:07> Start ZEB NVR failed. \n");
    ASSERT_EQ(screen.GetItemCount(), 1);
    EXPECT_EQ(screen.GetItemText(0, 0), "<10:05:07> Start ZEB NVR failed.");
}

TEST_F(WriterFixture, ShowFlagZeroWritesTheFileOnly) {
    log.WriteLog("file only", 0);
    EXPECT_EQ(screen.GetItemCount(), 0);
    EXPECT_EQ(Today(), "<12-24 10:05:07> file only \n");
}

TEST_F(WriterFixture, PercentSignsAreLiteral) {
    log.WriteLog("100% %s %d %n", 1);
    EXPECT_EQ(Today(), "<12-24 10:05:07> 100% %s %d %n \n");
    EXPECT_EQ(screen.GetItemText(0, 0), "<10:05:07> 100% %s %d %n");
}

TEST_F(WriterFixture, AMessageEndingInALineFeedLeavesTheBlankOnALineOfItsOwn) {
    log.WriteLog("Set reboot time: 15sec\n", 1);
    EXPECT_EQ(Today(), "<12-24 10:05:07> Set reboot time: 15sec\n \n");
}

TEST_F(WriterFixture, TheFirstLineAfterMidnightGoesToTheNextDaysFile) {
    clock.SetWall(zeb::test::LocalMs(2026, 12, 24, 23, 59, 59));
    log.WriteLog("before", 0);
    clock.Advance(1000);
    log.WriteLog("after", 0);
    EXPECT_EQ(Today(), "<12-24 23:59:59> before \n");
    EXPECT_EQ(ReadFile(root / "ZEB NVR/Log/20261225.txt"), "<12-25 00:00:00> after \n");
}

TEST_F(WriterFixture, AMissingLogFolderIsCreated) {
    zeb::test::TempDir other;
    log.SetAppDataPath(other / "deeper/home");
    log.WriteLog("x", 0);
    EXPECT_EQ(ReadFile(other / "deeper/home/ZEB NVR/Log/20261224.txt"), "<12-24 10:05:07> x \n");
}

TEST_F(WriterFixture, ALongMessageIsSplitIntoWholeLinesWithoutLosingText) {
    std::string message;
    for (int i = 0; i < 400; ++i)
        message += "é" + std::to_string(i % 10);  // 3 bytes each, multi-byte
    log.WriteLog(message, 0);
    std::istringstream in(Today());
    std::string line, joined;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        ASSERT_EQ(line.rfind("<12-24 10:05:07> ", 0), 0u);
        std::string body = line.substr(17, line.size() - 18);
        EXPECT_LE(body.size(), zeb::logging::kMaxLogMessage);
        joined += body;
    }
    EXPECT_GT(lines, 1);
    EXPECT_EQ(joined, message);
}

TEST_F(WriterFixture, TheScreenLogKeepsTheNewestLinesAndTheFileKeepsAll) {
    for (int i = 0; i < zeb::logging::kMaxScreenLines + 3; ++i)
        log.WriteLog("line " + std::to_string(i), 1);
    EXPECT_EQ(screen.GetItemCount(), zeb::logging::kMaxScreenLines);
    EXPECT_EQ(screen.GetItemText(0, 0), "<10:05:07> line 3");
    EXPECT_EQ(screen.GetItemText(zeb::logging::kMaxScreenLines - 1, 0),
              "<10:05:07> line " + std::to_string(zeb::logging::kMaxScreenLines + 2));
    std::istringstream in(Today());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) ++count;
    EXPECT_EQ(count, zeb::logging::kMaxScreenLines + 3);
}

TEST_F(WriterFixture, ConcurrentWritersNeverBreakALine) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i)
                log.WriteLog("thread " + std::to_string(t) + " line " + std::to_string(i), i % 2);
        });
    }
    for (auto& th : threads) th.join();
    std::istringstream in(Today());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        EXPECT_EQ(line.rfind("<12-24 10:05:07> thread ", 0), 0u) << line;
        EXPECT_EQ(line.back(), ' ');
    }
    EXPECT_EQ(count, 1600);
    EXPECT_EQ(screen.GetItemCount(), 800);
}

TEST_F(WriterFixture, LinesWrittenTogetherStayTogetherInTheFileAndOnScreen) {
    std::thread single([this] {
        for (int i = 0; i < 300; ++i) log.WriteLog("single " + std::to_string(i), 1);
    });
    for (int i = 0; i < 300; ++i)
        log.WriteLogLines({"first " + std::to_string(i), "second " + std::to_string(i)}, 1);
    single.join();
    std::vector<std::string> file;
    std::istringstream in(Today());
    for (std::string line; std::getline(in, line);) file.push_back(line);
    ASSERT_EQ(file.size(), 900u);
    for (std::size_t i = 0; i < file.size(); ++i) {
        const std::size_t at = file[i].find("first ");
        if (at == std::string::npos) continue;
        ASSERT_LT(i + 1, file.size());
        EXPECT_EQ(file[i + 1].substr(file[i + 1].find("> ") + 2),
                  "second " + file[i].substr(at + 6));
    }
    ASSERT_EQ(screen.GetItemCount(), 900);
    for (int i = 0; i + 1 < screen.GetItemCount(); ++i) {
        const std::string text = screen.GetItemText(i, 0);
        if (text.find("> first ") == std::string::npos) continue;
        EXPECT_NE(screen.GetItemText(i + 1, 0).find("> second "), std::string::npos) << i;
    }
}

}  // namespace
