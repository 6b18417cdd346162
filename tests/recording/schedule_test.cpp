#include <gtest/gtest.h>

#include "config/xml_document.h"
#include "controller/web_command.h"
#include "support/recording_fixture.h"

using namespace zeb::recording;
using ::testing::NiceMock;
using ::testing::Return;

namespace {

const std::string kOff(24, '0');
const std::string kCont(24, '1');

// One schedule entry; days Sun..Sat.
std::string Entry(const std::string& chNo, const std::array<std::string, 7>& days) {
    static const char* const kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::string text = "<schedule><ChNo>" + chNo + "</ChNo><CamName>cam</CamName>";
    for (int d = 0; d < 7; ++d)
        text += std::string("<") + kNames[d] + ">" + days[static_cast<std::size_t>(d)] + "</" +
                kNames[d] + ">";
    return text + "</schedule>";
}
std::array<std::string, 7> Week(const std::string& all) {
    return {all, all, all, all, all, all, all};
}
std::string Schedules(const std::vector<std::string>& entries) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<schedules>";
    for (const auto& e : entries) text += e;
    return text + "</schedules>\n";
}

struct ScheduleTest : zeb::test::RecordingFixture {
    NiceMock<zeb::test::MockCameraSession> sessions[4];

    void SetUp() override {
        RecordingFixture::SetUp();
        WriteXml("storage.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<storages/>\n");
        rec->Init_RecordSchedule();
        for (int i = 0; i < 4; ++i)
            dlg->m_Channel[static_cast<std::size_t>(i)].m_pNetOpen = &sessions[i];
    }
    void TearDown() override {
        for (zeb::core::Channel& ch : dlg->m_Channel) ch.m_pNetOpen = nullptr;
        RecordingFixture::TearDown();
    }
    int Mode(int chNo) {
        return dlg->m_Channel[static_cast<std::size_t>(chNo - 1)].m_nRecordMode.load();
    }
    // The day texts of the entry at index, Sun..Sat.
    std::vector<std::string> Days(std::size_t index) {
        zeb::config::XmlDocument doc;
        EXPECT_TRUE(doc.load(zeb::config::XmlFilePath(root.path(), "schedule.xml")));
        std::vector<std::string> out;
        const auto children = doc.selectNodes("//schedule").item(index).childNodes();
        for (std::size_t k = 2; k < children.length(); ++k) out.push_back(children.item(k).text());
        return out;
    }
};

TEST_F(ScheduleTest, ModesFollowTheWeekdayAndHourOfLocalTime) {
    std::array<std::string, 7> ch1 = Week(kOff);
    ch1[2] = std::string(13, '0') + std::string(11, '2');       // Tuesday: event from 13:00
    ch1[0] = std::string(3, '0') + "1" + std::string(20, '0');  // Sunday: 03:00..04:00
    std::array<std::string, 7> ch2 = Week(kCont);
    ch2[2] = "11";  // Tuesday: two hours only
    WriteXml("schedule.xml", Schedules({Entry("2", ch2), Entry("1", ch1), Entry("5", Week(kCont)),
                                        Entry("40", Week(kCont)),
                                        "<schedule><ChNo>3</ChNo><Sun>1</Sun></schedule>"}));
    struct Case {
        const char* name;
        std::int64_t at;
        int ch1, ch2, ch5;
    } cases[] = {
        {"Tuesday 13:xx", zeb::test::LocalMs(2026, 12, 22, 13, 5), 2, 3, 1},
        {"Tuesday 12:xx", zeb::test::LocalMs(2026, 12, 22, 12, 59), 3, 3, 1},
        {"Tuesday 01:xx", zeb::test::LocalMs(2026, 12, 22, 1, 0), 3, 1, 1},
        {"Wednesday 13:xx", zeb::test::LocalMs(2026, 12, 23, 13, 0), 3, 1, 1},
        // The day daylight saving begins: 03:30 is the third hour of the day.
        {"Sunday 03:30 after the change", zeb::test::LocalMs(2026, 3, 29, 3, 30), 1, 1, 1},
        {"Sunday 01:30 before the change", zeb::test::LocalMs(2026, 3, 29, 1, 30), 3, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock.SetWall(c.at);
        EXPECT_EQ(rec->Schedule().Update_RecordSchedule(), 1);
        EXPECT_EQ(Mode(1), c.ch1);
        EXPECT_EQ(Mode(2), c.ch2);
        EXPECT_EQ(Mode(5), c.ch5);
        EXPECT_EQ(Mode(3), 3);  // an entry without its days is skipped
    }
}

TEST_F(ScheduleTest, PlayAndPauseOnlyOnTheChangesToAndFromNoRecording) {
    std::array<std::string, 7> ch1 = Week(kOff);
    ch1[2] = std::string(13, '0') + std::string(11, '2');
    WriteXml("schedule.xml",
             Schedules({Entry("1", ch1), Entry("2", Week(kCont)), Entry("3", Week(kCont))}));
    AddChannel(1);
    AddChannel(2);
    AddChannel(3, false);
    EXPECT_CALL(sessions[0], Play()).Times(1);
    EXPECT_CALL(sessions[1], Play()).Times(1);
    EXPECT_CALL(sessions[2], Play()).Times(0);  // not connected
    EXPECT_CALL(sessions[0], Pause()).Times(1);
    EXPECT_CALL(sessions[1], Pause()).Times(0);

    clock.SetWall(zeb::test::LocalMs(2026, 12, 22, 12, 10));
    rec->Update_RecordSchedule();  // ch1 stays 3: no Pause
    EXPECT_EQ(Cell(1, zeb::core::COL_SCHEDULE), "N");
    EXPECT_EQ(Cell(2, zeb::core::COL_SCHEDULE), "C");
    clock.SetWall(zeb::test::LocalMs(2026, 12, 22, 13, 0));
    rec->Update_RecordSchedule();  // ch1 3 -> 2: Play
    EXPECT_EQ(Cell(1, zeb::core::COL_SCHEDULE), "E");
    EXPECT_EQ(Cell(1, zeb::core::COL_RSTATUS), "Waiting");
    EXPECT_EQ(Cell(3, zeb::core::COL_RSTATUS), "");
    rec->Update_RecordSchedule();  // no change: nothing
    clock.SetWall(zeb::test::LocalMs(2026, 12, 23, 13, 0));
    rec->Update_RecordSchedule();  // ch1 2 -> 3: Pause
    EXPECT_EQ(Mode(1), 3);
    EXPECT_EQ(Mode(3), 1);
}

TEST_F(ScheduleTest, FailedPlayAndPauseAreLoggedAndTheModeIsSetAnyway) {
    std::array<std::string, 7> ch1 = Week(kOff);
    ch1[2] = kCont;
    std::array<std::string, 7> ch2 = Week(kOff);
    ch2[2] = std::string(24, '2');
    WriteXml("schedule.xml", Schedules({Entry("1", ch1), Entry("2", ch2)}));
    AddChannel(1);
    AddChannel(2);
    ON_CALL(sessions[0], Play()).WillByDefault(Return(NETSDK_E_STATE));
    ON_CALL(sessions[1], Play()).WillByDefault(Return(NETSDK_E_STATE));
    ON_CALL(sessions[0], Pause()).WillByDefault(Return(NETSDK_E_STATE));
    rec->Update_RecordSchedule();
    EXPECT_EQ(Mode(1), 1);
    EXPECT_EQ(Mode(2), 2);
    clock.SetWall(zeb::test::LocalMs(2026, 12, 23, 13, 0));
    rec->Update_RecordSchedule();
    EXPECT_EQ(Mode(1), 3);
    EXPECT_EQ(FileLines(), (std::vector<std::string>{"-1", "-2", "-3"}));
}

TEST_F(ScheduleTest, UnloadableDocumentsChangeNoMode) {
    std::filesystem::remove(zeb::config::XmlFilePath(root.path(), "schedule.xml"));
    EXPECT_EQ(rec->Schedule().Update_RecordSchedule(), 0);
    EXPECT_EQ(Mode(1), 3);
}

TEST_F(ScheduleTest, ScheduleCommandCodes) {
    WriteXml("schedule.xml", Schedules({Entry("1", Week(kOff))}));
    EXPECT_EQ(rec->ScheduleCommand("act=Schedulex&ChNo=1&W1=" + kCont), -402);
    EXPECT_EQ(rec->ScheduleCommand("ChNo=1&W1=" + kCont), -402);
    EXPECT_EQ(Days(0)[0], kOff);

    std::filesystem::remove(zeb::config::XmlFilePath(root.path(), "IndentXML.xsl"));
    ClearLog();
    EXPECT_EQ(rec->ScheduleCommand("act=Schedule&ChNo=1&W1=" + kCont), 0);
    EXPECT_TRUE(Logged("AlignXML_usingXSL() failed at update fixed drive list."));

    std::filesystem::remove(zeb::config::XmlFilePath(root.path(), "system.xml"));
    EXPECT_EQ(rec->ScheduleCommand("act=Schedule&ChNo=1&W1=" + kCont), -403);
}

TEST_F(ScheduleTest, ScheduleCommandSelectsEntriesAndCarriesDayTextsOver) {
    WriteXml("schedule.xml",
             Schedules({Entry("1", Week(kOff)), Entry("5", Week(kOff)), Entry("3", Week(kOff))}));
    const std::string a(24, '2'), b(24, '1');

    // ChNo 0: every entry whose ChNo equals its position (1-based).
    EXPECT_EQ(rec->ScheduleCommand("act=Schedule&ChNo=0&W1=" + a), kScheduleSaved);
    EXPECT_EQ(Days(0)[0], a);
    EXPECT_EQ(Days(1)[0], kOff);
    EXPECT_EQ(Days(2)[0], a);
    EXPECT_EQ(Days(0)[1], kOff);

    // ChNo 5 wherever it stands; W1 carried over from the last command, W2 new.
    EXPECT_EQ(rec->ScheduleCommand("act=Schedule&ChNo=5&W2=" + b), kScheduleSaved);
    EXPECT_EQ(Days(1)[0], a);
    EXPECT_EQ(Days(1)[1], b);
    EXPECT_EQ(Days(0)[1], kOff);
    EXPECT_EQ(dlg->m_bSchedReloadA, 0);
    EXPECT_EQ(Mode(5), 3);  // no refresh without PreEn
}

TEST_F(ScheduleTest, EventSettingsGoToSystemXmlAndSetTheRefreshFlags) {
    WriteXml("schedule.xml", Schedules({Entry("1", Week(kOff))}));
    EXPECT_EQ(rec->ScheduleCommand("act=Schedule&ChNo=1&PreEn=1&PreValue=3&PostEn=1&PostValue=7"),
              kScheduleSaved);
    EXPECT_EQ(SystemText("PreEn"), "1");
    EXPECT_EQ(SystemText("PreValue"), "3");
    EXPECT_EQ(SystemText("PostValue"), "7");
    EXPECT_EQ(config.m_nPostValue, 7);
    EXPECT_EQ(dlg->m_bSchedReloadA, 1);
    EXPECT_EQ(dlg->m_bSchedReloadB, 1);

    // Only the keys in the text are written; without PreEn flag A is cleared.
    WriteXml("system.xml", zeb::test::ReadFile(std::string(ZEB_DEFAULT_WEB_DIR) + "/system.xml"));
    EXPECT_EQ(rec->ScheduleCommand("act=Schedule&ChNo=1&PostValue=9"), kScheduleSaved);
    EXPECT_EQ(SystemText("PostValue"), "9");
    EXPECT_EQ(SystemText("PreValue"), "0");
    EXPECT_EQ(dlg->m_bSchedReloadA, 0);
    EXPECT_EQ(dlg->m_bSchedReloadB, 1);
}

TEST_F(ScheduleTest, WebCommandsGoFromTheDispatchStraightToTheRecording) {
    config.SetLog(&dlg->Log());
    dlg->SetParts({&parts.cameras, rec.get(), &parts.companions, &parts.config});
    WriteXml("storage.xml",
             "<storages><storage><DrvName>C</DrvName><DrvEn>0</DrvEn></storage>"
             "</storages>");
    EXPECT_EQ(dlg->DispatchWebCommand(zeb::core::WEB_CMD_STORAGE, "act=Storage&DrvName=C&DrvEn=1"),
              201);

    WriteXml("schedule.xml", Schedules({Entry("1", Week(kOff))}));
    // With PreEn the dispatcher refreshes the schedule and answers 401.
    EXPECT_EQ(dlg->DispatchWebCommand(zeb::core::WEB_CMD_SCHEDULE,
                                      "act=Schedule&ChNo=1&W3=" + kCont + "&PreEn=0"),
              zeb::core::WEB_CMD_SCHEDULE);
    EXPECT_EQ(Mode(1), 1);
}

}  // namespace
