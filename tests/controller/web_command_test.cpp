#include "controller/web_command.h"
#include "controller_fixture.h"

using ::testing::_;
using ::testing::Return;
using namespace zeb::controller;

namespace {

struct WebCommandTest : zeb::test::ControllerFixture {
    LRESULT Send(const std::string& text, std::uintptr_t code = 0) {
        std::string withNul = text + '\0';
        COPYDATASTRUCT cds{code, static_cast<DWORD>(withNul.size()), withNul.data()};
        return loop.SendMessage(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    }
};

TEST_F(WebCommandTest, EachCommandReachesItsHandlerAndIsAnsweredWithItsResult) {
    ON_CALL(parts.cameras, DeviceCommand(_)).WillByDefault(Return(102));
    ON_CALL(parts.recording, StorageCommand(_)).WillByDefault(Return(201));
    ON_CALL(parts.config, SystemCommand(_)).WillByDefault(Return(-503));
    ON_CALL(parts.config, RestartDeviceSearch()).WillByDefault(Return(1001));
    struct Case {
        const char* text;
        std::uintptr_t senderCode;
        LRESULT answer;
    } cases[] = {
        {"act=Device&ChNo=3&CamName=Door", 0, 102},
        {"act=Devices&x=1", 0, 102},  // a prefix match is enough
        {"act=Storage&DrvEn=1", 0, 201},
        {"act=Security&x=1", 0, 0},
        {"act=System&WebPort=8080", 0, -503},
        {"act=SearchDevice", 0, 1001},
        {" act=Device&ChNo=3", 0, 0},     // leading blank
        {"x=1&act=Device&ChNo=3", 0, 0},  // prefix not at position 0
        {"unknown text", 501, -503},      // the sender's code is used
        {"unknown text", 7, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        ClearScreen();
        EXPECT_EQ(Send(c.text, c.senderCode), c.answer) << c.text;
        EXPECT_EQ(Screen(), std::vector<std::string>{"Return value: " + std::to_string(c.answer)})
            << c.text;
    }
}

TEST_F(WebCommandTest, HandlersGetTheWholeTextUpToItsTerminator) {
    EXPECT_CALL(parts.recording, StorageCommand("act=Storage&DrvName=CD&DrvEn=1&1"));
    std::string text("act=Storage&DrvName=CD&DrvEn=1&1\0garbage", 40);
    COPYDATASTRUCT cds{0, static_cast<DWORD>(text.size()), text.data()};
    loop.SendMessage(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    EXPECT_EQ(cds.dwData, 201u);
}

TEST_F(WebCommandTest, AScheduleWithEventTimesIsReappliedTwiceAndAnswers401) {
    EXPECT_CALL(parts.recording, ScheduleCommand(_)).WillOnce([this](const std::string&) {
        dlg->m_bSchedReloadA = 1;
        dlg->m_bSchedReloadB = 1;
        return -406;
    });
    EXPECT_CALL(parts.recording, Update_RecordSchedule()).Times(2);
    EXPECT_EQ(Send("act=Schedule&ChNo=1&PreTime=5&PostTime=10"), 401);
    EXPECT_EQ(dlg->m_bSchedReloadA, 0);
    EXPECT_EQ(dlg->m_bSchedReloadB, 0);
}

TEST_F(WebCommandTest, AScheduleWithoutEventTimesAnswersMinus406AndReappliesNothing) {
    ON_CALL(parts.recording, ScheduleCommand(_)).WillByDefault(Return(-406));
    EXPECT_CALL(parts.recording, Update_RecordSchedule()).Times(0);
    EXPECT_EQ(Send("act=Schedule&ChNo=1"), -406);
}

TEST_F(WebCommandTest, ADeviceSearchWithoutFinderAnswersMinus1005) {
    ON_CALL(parts.config, RestartDeviceSearch()).WillByDefault(Return(-1005));
    EXPECT_EQ(Send("act=SearchDevice"), -1005);
    EXPECT_EQ(Screen(), std::vector<std::string>{"Return value: -1005"});
}

TEST(MaskCommandSecrets, PasswordValuesNeverReachDebugOutput) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"act=Device&UserID=admin&UserPW=s3cr%26t&ChNo=1",
         "act=Device&UserID=admin&UserPW=****&ChNo=1"},
        {"act=System&DDNSID=me&DDNSPW=x&DDNSEn=1", "act=System&DDNSID=me&DDNSPW=****&DDNSEn=1"},
        {"act=System&password=x", "act=System&password=****"},
        {"act=SearchDevice", "act=SearchDevice"},
        {"act=Device&CamAddr=rtsp://admin:S3cret@cam/x&UserPW=",
         "act=Device&CamAddr=rtsp://***@cam/x&UserPW=****"},
        {"act=Device&CamAddr=admin:S3cret@10.0.0.1&CamPort=80",
         "act=Device&CamAddr=***@10.0.0.1&CamPort=80"},
        {"UserPW=", "UserPW=****"},
        {"", ""},
        {"a&&b", "a&&b"},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskCommandSecrets(c.in), c.out) << c.in;
}

}  // namespace
