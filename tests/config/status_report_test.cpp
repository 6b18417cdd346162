// status.xml: the channel rows, each with the reason the recorder keeps for its
// channel, and the newest log lines.
#include "config/status_report.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config/xml_document.h"
#include "config_test_util.h"

namespace zeb::config {
namespace {

using test::TempDir;

struct StatusReport : ::testing::Test {
    void SetUp() override {
        for (int column = 0; column < 8; ++column) channels.InsertColumn(column, "c", 10);
        log.InsertColumn(0, "line", 10);
        log.InsertItem(0, "Ch 02: (-1031)");
        log.InsertItem(1, "Ch 02: camera refused the credentials (DESCRIBE: 401 Unauthorized).");
    }
    void Row(const std::string& chNo, const std::string& connection) {
        const int row = channels.InsertItem(channels.GetItemCount(), chNo);
        channels.SetItemText(row, 4, connection);
    }
    // Child texts of every channel element, by name.
    std::vector<std::map<std::string, std::string>> Channels() {
        XmlDocument doc;
        EXPECT_TRUE(doc.load(path));
        std::vector<std::map<std::string, std::string>> out;
        for (const auto& channel : doc.selectNodes("//channel")) {
            auto& cells = out.emplace_back();
            for (const auto& c : channel.childNodes()) cells[c.baseName()] = c.text();
        }
        return out;
    }

    TempDir dir;
    std::string path = dir.path() + "/status.xml";
    ui::ListModel channels;
    ui::ListModel log;
};

TEST_F(StatusReport, EachChannelCarriesItsReasonAfterTheCellsOfItsRow) {
    Row("1", "Connected");
    Row("2", "Disconnected");
    Row("x", "");  // no channel number: no reason asked for
    std::vector<int> asked;
    const auto reasons = [&asked](int chNo) {
        asked.push_back(chNo);
        return chNo == 2
                   ? std::string("camera refused the credentials (DESCRIBE: 401 Unauthorized)")
                   : std::string();
    };
    ASSERT_EQ(WriteStatusXml(path, 1, channels, log, reasons), 701);
    const auto rows = Channels();
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].at("ChNo"), "1");
    EXPECT_EQ(rows[0].at("Connection"), "Connected");
    EXPECT_EQ(rows[0].at("Reason"), "");
    EXPECT_EQ(rows[1].at("Connection"), "Disconnected");
    EXPECT_EQ(rows[1].at("Reason"), "camera refused the credentials (DESCRIBE: 401 Unauthorized)");
    EXPECT_EQ(rows[1].at("FPS"), "");
    EXPECT_EQ(rows[2].at("Reason"), "");
    EXPECT_EQ(asked, (std::vector<int>{1, 2, 0}));
    const std::string text = test::ReadFile(path);
    EXPECT_NE(text.find("<ConnectedCount>1</ConnectedCount>"), std::string::npos);
    EXPECT_NE(text.find("<line>Ch 02: (-1031)</line>"), std::string::npos);
}

TEST_F(StatusReport, WithoutAReasonFunctionEveryReasonIsEmpty) {
    Row("3", "Disconnected");
    ASSERT_EQ(WriteStatusXml(path, 0, channels, log, {}), 701);
    EXPECT_EQ(Channels().at(0).at("Reason"), "");
}

TEST_F(StatusReport, UnwritableFolderIs701Negative) {
    Row("1", "Connected");
    EXPECT_EQ(WriteStatusXml(dir.path() + "/missing/status.xml", 0, channels, log, {}), -701);
}

}  // namespace
}  // namespace zeb::config
