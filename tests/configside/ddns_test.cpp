// Dynamic-DNS registration: the library calls in order, the refresh timer on
// the virtual clock, the System command, removal and the result texts.
#include "configside_fixture.h"

#include "config/ddns_registration.h"
#include "contracts/hostreg_client.h"

using namespace zeb;
using zeb::config::DDNSResultText;
using Names = std::vector<std::string>;

namespace {

struct DdnsTest : test::ConfigSideFixture {
    int Start() {
        return sub->StartDDNS(core::DdnsSettings{true, "cam1", "me", "s3cret!", 8080, 8554});
    }
    std::vector<std::string> RegisterArgs(int n) { return RegisterCalls().at(n).args; }
    std::vector<test::FakeHostReg::Call> RegisterCalls() {
        std::vector<test::FakeHostReg::Call> out;
        for (auto& c : ddns.Calls())
            if (c.function == "DDNS_RegisterDDNSInfo") out.push_back(c);
        return out;
    }
};

TEST_F(DdnsTest, StartRegistersOnceAndRefreshesEveryFiveMinutesWithTheSameValues) {
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(ddns.CallNames(),
              (Names{"DDNS_InitDDNSInfo", "DDNS_SetDDNSServer", "DDNS_RegisterDDNSInfo"}));
    const auto calls = ddns.Calls();
    EXPECT_EQ(calls[0].args, (Names{"1", "ZEB-NVR", "V1.0.0.1", "window"}));
    EXPECT_EQ(ddns.Window(), &loop);
    EXPECT_EQ(calls[1].args, (Names{hostreg::kDefaultDdnsServiceDomain}));
    EXPECT_EQ(RegisterArgs(0), (Names{"cam1", "me", "s3cret!", "8080", "8554"}));
    EXPECT_EQ(sub->Ddns().TimerRunning(), 1);
    EXPECT_TRUE(loop.HasTimer(core::TIMER_DDNS_REFRESH));

    Run(299999);
    EXPECT_EQ(RegisterCalls().size(), 1u);
    Run(1);
    ASSERT_EQ(RegisterCalls().size(), 2u);
    Run(600000);
    ASSERT_EQ(RegisterCalls().size(), 4u);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(RegisterArgs(i), RegisterArgs(0));
    // A refresh is one call: no new session, no server call.
    EXPECT_EQ(ddns.CountOf("DDNS_InitDDNSInfo"), 1);
    EXPECT_TRUE(Screen().empty());
}

TEST_F(DdnsTest, AFailingStepReturnsItsCodeLogsItsTextAndStartsNoTimer) {
    struct Case {
        const char* function;
        int code;
        int result;
        Names calls;
        std::string line;
    } cases[] = {
        {"DDNS_InitDDNSInfo",
         -7,
         1,
         {"DDNS_InitDDNSInfo"},
         "DDNS_InitDDNSInfo() failed: DB Query Faild (1)"},
        {"DDNS_SetDDNSServer",
         18,
         18,
         {"DDNS_InitDDNSInfo", "DDNS_SetDDNSServer"},
         "DDNS_SetDDNSServer() failed: need to set server ip address or domain. (18)"},
        {"DDNS_RegisterDDNSInfo",
         2,
         2,
         {"DDNS_InitDDNSInfo", "DDNS_SetDDNSServer", "DDNS_RegisterDDNSInfo"},
         "DDNS_RegisterDDNSInfo() failed: Not found user (2)"},
        {"DDNS_RegisterDDNSInfo",
         77,
         77,
         {"DDNS_InitDDNSInfo", "DDNS_SetDDNSServer", "DDNS_RegisterDDNSInfo"},
         "DDNS_RegisterDDNSInfo() failed: 77"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ddns.ClearCalls();
        ddns.QueueResult(c.function, c.code);
        ClearScreen();
        EXPECT_EQ(Start(), c.result);
        EXPECT_EQ(ddns.CallNames(), c.calls);
        EXPECT_EQ(Screen(), (Names{c.line}));
        EXPECT_EQ(sub->Ddns().TimerRunning(), 0);
        EXPECT_FALSE(loop.HasTimer(core::TIMER_DDNS_REFRESH));
    }
}

TEST_F(DdnsTest, ARefusedRefreshKeepsTheTimerAndTriesAgainNextTime) {
    ASSERT_EQ(Start(), 0);
    ddns.QueueResult("DDNS_RegisterDDNSInfo", hostreg::kDdnsTooFrequent);
    Run(300000);
    EXPECT_EQ(Screen(), (Names{"DDNS_RegisterDDNSInfo() failed: IP Address have to be updated "
                               "after 5 min. (23)"}));
    Run(300000);
    EXPECT_EQ(RegisterCalls().size(), 3u);
    EXPECT_TRUE(loop.HasTimer(core::TIMER_DDNS_REFRESH));
}

TEST_F(DdnsTest, TwoSystemCommandsRegisterTwiceAndLeaveOneTimer) {
    folder.Write("storage.xml", "<storages/>");
    const std::string command =
        "act=System&WebPort=8080&RemotePort=8554&DDNSEn=1&DDNSName=cam1&DDNSID=me&DDNSPW=s3cret!";
    EXPECT_EQ(sub->SystemCommand(command), 501);
    EXPECT_EQ(sub->SystemCommand(command), 501);
    EXPECT_EQ(RegisterCalls().size(), 2u);
    EXPECT_EQ(sub->Ddns().TimerRunning(), 1);
    Run(300000);
    // One timer: one refresh per period, not two.
    EXPECT_EQ(RegisterCalls().size(), 3u);
    EXPECT_NE(folder.Read("system.xml").find("<DDNSEn>1</DDNSEn>"), std::string::npos);
}

TEST_F(DdnsTest, StopRemovesClearsAndStopsTheTimerAndLogsTheKoreanLineOnlyOnFailure) {
    for (int removal : {0, static_cast<int>(hostreg::kDdnsRemoveRrFailed)}) {
        SCOPED_TRACE(removal);
        ASSERT_EQ(Start(), 0);
        ddns.ClearCalls();
        ClearScreen();
        ddns.QueueResult("DDNS_RemoveDDNSInfo", removal);
        EXPECT_EQ(sub->StopDDNS(), removal);
        EXPECT_EQ(ddns.CallNames(), (Names{"DDNS_InitDDNSInfo", "DDNS_SetDDNSServer",
                                           "DDNS_RemoveDDNSInfo", "DDNS_ClearDDNSInfo"}));
        EXPECT_EQ(sub->Ddns().TimerRunning(), 0);
        EXPECT_FALSE(loop.HasTimer(core::TIMER_DDNS_REFRESH));
        if (removal == 0) {
            EXPECT_TRUE(Screen().empty());
        } else {
            EXPECT_EQ(Screen(), (Names{"DDNS_RemoveDDNSInfo() failed: Failed Remove rr (12)",
                                       "DDNS Service에서 호스트 정보를 삭제하지 못했습니다."}));
        }
    }
}

TEST_F(DdnsTest, AFailedSessionOrServerCallInStopLeavesTheTimerRunning) {
    ASSERT_EQ(Start(), 0);
    ddns.ClearCalls();
    ddns.QueueResult("DDNS_InitDDNSInfo", 5);
    EXPECT_EQ(sub->StopDDNS(), 1);
    EXPECT_EQ(ddns.CallNames(), (Names{"DDNS_InitDDNSInfo"}));
    ddns.ClearCalls();
    ddns.QueueResult("DDNS_SetDDNSServer", 18);
    EXPECT_EQ(sub->StopDDNS(), 18);
    EXPECT_EQ(ddns.CallNames(), (Names{"DDNS_InitDDNSInfo", "DDNS_SetDDNSServer"}));
    EXPECT_EQ(sub->Ddns().TimerRunning(), 1);
    EXPECT_TRUE(loop.HasTimer(core::TIMER_DDNS_REFRESH));
}

TEST_F(DdnsTest, SystemCommandWithDdnsOffRemovesEvenWhenTheRemovalFails) {
    folder.Write("storage.xml", "<storages/>");
    ASSERT_EQ(Start(), 0);
    ddns.SetResult("DDNS_RemoveDDNSInfo", hostreg::kDdnsRemoveRrFailed);
    ClearScreen();
    // A positive result does not stop the command.
    EXPECT_EQ(sub->SystemCommand("act=System&WebPort=8080&RemotePort=8554&DDNSEn=0"), 501);
    EXPECT_EQ(sub->Ddns().TimerRunning(), 0);
    const auto screen = Screen();
    EXPECT_NE(std::find(screen.begin(), screen.end(),
                        "DDNS Service에서 호스트 정보를 삭제하지 못했습니다."),
              screen.end());
}

TEST_F(DdnsTest, CredentialsNeverReachTheLog) {
    folder.Write("storage.xml", "<storages/>");
    ddns.SetResult("DDNS_RegisterDDNSInfo", hostreg::kDdnsUserNotFound);
    ddns.SetResult("DDNS_RemoveDDNSInfo", hostreg::kDdnsRemoveRrFailed);
    sub->SystemCommand(
        "act=System&WebPort=8080&RemotePort=8554&DDNSEn=1&DDNSName=cam1&DDNSID="
        "userid77&DDNSPW=s3cret!");
    sub->StopDDNS();
    for (const auto& line : Screen()) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("userid77"), std::string::npos) << line;
    }
    EXPECT_FALSE(Screen().empty());
}

TEST_F(DdnsTest, NotificationsAreAnsweredZeroAndChangeNothing) {
    ASSERT_EQ(Start(), 0);
    static const char kWord[] = "good";
    for (UINT msg : {hostreg::WM_DDNS_RESULT, hostreg::WM_DDNS_UPDATE_RESULT}) {
        LRESULT result = 99;
        EXPECT_TRUE(sub->HandleMessage(msg, 1, reinterpret_cast<LPARAM>(kWord), result));
        EXPECT_EQ(result, 0);
        // Posted by the library to the controller's window.
        loop.PostMessage(msg, 2, 0);
    }
    loop.RunPending();
    EXPECT_TRUE(Screen().empty());
    EXPECT_EQ(sub->Ddns().TimerRunning(), 1);
}

TEST(DdnsResultTextTest, KnowsTheCodesOneToTwentyThreeOnly) {
    EXPECT_EQ(DDNSResultText(0), nullptr);
    EXPECT_EQ(DDNSResultText(-1), nullptr);
    EXPECT_EQ(DDNSResultText(24), nullptr);
    EXPECT_STREQ(DDNSResultText(1), "DB Query Faild");
    EXPECT_STREQ(DDNSResultText(11), "already registered hostname");
    EXPECT_STREQ(DDNSResultText(16), "Internet is disconnected.");
    // Backslash and letter, two characters each: the text is not a format.
    EXPECT_STREQ(DDNSResultText(22),
                 "!,<,>,#,|,*, \\t,\\n,%' %' are unusable charaters with password.");
    EXPECT_STREQ(DDNSResultText(23), "IP Address have to be updated after 5 min.");
    for (int code = 1; code <= 23; ++code) EXPECT_NE(DDNSResultText(code), nullptr) << code;
}

TEST_F(DdnsTest, TheWebClientsServiceDomainIsTheOneRegisteredWith) {
    EXPECT_EQ(sub->DdnsDomain(), hostreg::kDefaultDdnsServiceDomain);
}

}  // namespace
