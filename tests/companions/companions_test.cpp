#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "companions/companions.h"
#include "support/mock_platform.h"
#include "support/process_runner.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::NiceMock;
using ::testing::Return;
using namespace zeb::companions;

namespace {

struct FakeSettings final : ICompanionSettings {
    int WebPort() override { return webPort; }
    int RemotePort() override { return remotePort; }
    bool DdnsEnabled() override { return ddnsEn; }
    std::string DdnsName() override { return ddnsName; }
    std::string DdnsDomain() override { return "dyndns.example"; }
    int webPort = 8080, remotePort = 9554;
    bool ddnsEn = false;
    std::string ddnsName;
};

struct FakeHost final : IHostAddress {
    bool LocalIPv4(std::string& a) override {
        a = address;
        return resolves;
    }
    std::string address = "192.0.2.10";
    bool resolves = true;
};

struct CompanionsTest : ::testing::Test {
    zeb::test::TempDir root;
    zeb::test::RecordingLog log;
    NiceMock<zeb::test::MockWindowDirectory> windows;
    NiceMock<zeb::test::MockLauncher> launcher;
    FakeSettings settings;
    FakeHost host;
    std::string version = "1, 0, 3, 7";
    CompanionControl control{
        CompanionDeps{log, windows, launcher, settings, host, [this] { return root.path(); },
                      [this] { return version; }, true, [this](int ms) { waitedMs += ms; }}};
    int waitedMs = 0;
};

TEST_F(CompanionsTest, ARunningWebServerIsLeftAloneSilently) {
    ON_CALL(windows, WindowExists(kWebServerClass)).WillByDefault(Return(true));
    EXPECT_CALL(launcher, StartProgram(_, _)).Times(0);
    EXPECT_EQ(control.Run_SandpiperWebServer(), 1);
    EXPECT_TRUE(log.Texts().empty());
}

TEST_F(CompanionsTest, WebServerStartResultsAndTheirLines) {
    struct Case {
        int result;
        int answer;
        std::vector<std::string> lines;
    } cases[] = {
        {33, 1, {"Unload SandpiperWebServer failed.", "Run Sandpiper web server succeed."}},
        {31, 1, {"Unload SandpiperWebServer failed.", "Run Sandpiper web server succeed."}},
        {0, 0, {"Unload SandpiperWebServer failed.", "Out of memory. / Out of resource."}},
        {2, 0, {"Unload SandpiperWebServer failed.", "Not found SandpiperWebServer.exe"}},
        {3, 0, {"Unload SandpiperWebServer failed.", "Not found SandpiperWebServer.exe"}},
        {11, 0, {"Unload SandpiperWebServer failed.", "Not found SandpiperWebServer.exe"}},
        {5, 0, {"Unload SandpiperWebServer failed.", "Unload SandpiperWebServer failed."}},
    };
    for (const auto& c : cases) {
        log.Clear();
        EXPECT_CALL(launcher, StartProgram("SandpiperWebServer", ElementsAre("8080")))
            .WillOnce(Return(c.result));
        EXPECT_EQ(control.Run_SandpiperWebServer(), c.answer) << c.result;
        EXPECT_EQ(log.Texts(), c.lines) << c.result;
    }
}

TEST_F(CompanionsTest, StreamRelayStartResultsAndTheirLines) {
    struct Case {
        int result;
        std::vector<std::string> lines;
    } cases[] = {
        {33, {"StreamRelay on."}},
        {0, {"StreamRelay on."}},
        {2, {"StreamRelay on.", "Not found StreamRelay.exe"}},
        {11, {"StreamRelay on.", "Not found StreamRelay.exe"}},
        {8, {"StreamRelay on.", "StreamRelay on."}},
    };
    for (const auto& c : cases) {
        log.Clear();
        EXPECT_CALL(launcher, StartProgram("StreamRelay", ElementsAre("16", "9554")))
            .WillOnce(Return(c.result));
        control.Run_NVRStreamRelay();
        EXPECT_EQ(log.Texts(), c.lines) << c.result;
    }
    log.Clear();
    ON_CALL(windows, WindowExists(kStreamRelayTitle)).WillByDefault(Return(true));
    EXPECT_CALL(launcher, StartProgram(_, _)).Times(0);
    control.Run_NVRStreamRelay();
    EXPECT_TRUE(log.Texts().empty());
}

TEST_F(CompanionsTest, AnOldPloverIsClosedBeforeTheNewOneStarts) {
    ::testing::InSequence order;
    EXPECT_CALL(windows, WindowExists(kPloverTitle)).WillOnce(Return(true));
    EXPECT_CALL(windows, PostClose(kPloverTitle)).WillOnce(Return(true));
    EXPECT_CALL(launcher, StartProgram("Plover", ElementsAre())).WillOnce(Return(33));
    EXPECT_EQ(control.Run_Plover(), 1);
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>{"Unload Plover succeed.", "Run Plover succeed."}));
}

TEST_F(CompanionsTest, PloverStartFailures) {
    EXPECT_CALL(launcher, StartProgram("Plover", _)).WillOnce(Return(2)).WillOnce(Return(0));
    EXPECT_EQ(control.Run_Plover(), 0);
    EXPECT_EQ(control.Run_Plover(), 0);
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Not found Plover.exe",
                                                     "Out of memory. / Out of resource."}));
}

TEST_F(CompanionsTest, StoppingUsesEachCompanionsMessage) {
    EXPECT_CALL(windows, PostClose(kWebServerClass)).WillOnce(Return(true));
    EXPECT_CALL(windows, PostClose(kStreamRelayTitle)).WillOnce(Return(false));
    EXPECT_CALL(windows, PostDestroy(kPloverTitle)).WillOnce(Return(true));
    EXPECT_EQ(control.Unload_SandpiperWebServer(), 1);
    EXPECT_EQ(control.Unload_NVRStreamRelay(), 0);
    EXPECT_EQ(control.Unload_Plover(), 1);
}

// A stop right after the start: the companion this control started has not opened its
// endpoint yet. It is waited for (bounded) and closed, not left running; one it did not
// start is not waited for.
TEST_F(CompanionsTest, ACompanionStartedButWithoutItsEndpointYetIsWaitedForAndClosed) {
    EXPECT_CALL(launcher, StartProgram("SandpiperWebServer", _)).WillOnce(Return(33));
    ASSERT_EQ(control.Run_SandpiperWebServer(), 1);
    EXPECT_CALL(windows, PostClose(kWebServerClass))
        .WillOnce(Return(false))
        .WillOnce(Return(false))
        .WillOnce(Return(true));
    EXPECT_EQ(control.Unload_SandpiperWebServer(), 1);
    EXPECT_EQ(waitedMs, 100);

    // Closed once: a second unload (nothing started since) does not wait.
    waitedMs = 0;
    EXPECT_CALL(windows, PostClose(kWebServerClass)).WillOnce(Return(false));
    EXPECT_EQ(control.Unload_SandpiperWebServer(), 0);
    EXPECT_EQ(waitedMs, 0);

    // A started relay that never opens its endpoint: the wait ends at its bound.
    EXPECT_CALL(launcher, StartProgram("StreamRelay", _)).WillOnce(Return(33));
    ASSERT_EQ(control.Run_NVRStreamRelay(), 1);
    EXPECT_CALL(windows, PostClose(kStreamRelayTitle)).WillRepeatedly(Return(false));
    EXPECT_EQ(control.Unload_NVRStreamRelay(), 0);
    EXPECT_EQ(waitedMs, CompanionControl::kEndpointWaitMs);
}

TEST_F(CompanionsTest, ModuleVersionsAreLoggedWithoutBlanks) {
    control.Log_ModuleVersions();
    version.clear();
    control.Log_ModuleVersions();
    EXPECT_EQ(
        log.Texts(),
        (std::vector<std::string>{
            "NVR File System ver.: 1,0,3,7", "NVR Server ver.: SandpiperWebServer v1.0.11.0520",
            "NVR Main ver.: ZEB NVR v1.0.12.0621", "NVR File System ver.: UnabletogetVersionInfo",
            "NVR Server ver.: SandpiperWebServer v1.0.11.0520",
            "NVR Main ver.: ZEB NVR v1.0.12.0621"}));
}

TEST_F(CompanionsTest, DefUrlWithDynamicDnsOffAndOn) {
    zeb::test::WriteFile(root / "ZEB NVR/Web/DefURL.js",
                         "old content that is longer than the new one ......");
    ASSERT_EQ(control.Set_LocalIPAddress_forSilverLight(), 1);
    EXPECT_EQ(zeb::test::ReadFile(root / "ZEB NVR/Web/DefURL.js"),
              "var DefURL = \"192.0.2.10:8080\";\nvar RouterURL = \"\";");
    settings.ddnsEn = true;
    settings.ddnsName = "frontdoor";
    ASSERT_EQ(control.Set_LocalIPAddress_forSilverLight(), 1);
    EXPECT_EQ(
        zeb::test::ReadFile(root / "ZEB NVR/Web/DefURL.js"),
        "var DefURL = \"192.0.2.10:8080\";\nvar RouterURL = \"frontdoor.dyndns.example:8080\";");
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>{"Update DefURL.js succeed.", "Update DefURL.js succeed."}));
}

// Hostile dynamic-DNS names stay one string value of the script: node runs the
// file in an empty context and prints RouterURL back.
TEST_F(CompanionsTest, DefUrlKeepsHostileNamesInsideTheirStrings) {
    if (access("/usr/bin/node", X_OK) != 0) GTEST_SKIP() << "node is not installed";
    const char* names[] = {
        "x\";alert(1);//",
        "back\\slash\\",
        "</script><script>alert(1)</script>",
        "line\xE2\x80\xA8sep\xE2\x80\xA9para",
        "ctl\x01\x1b[31m\x7f\n\r\t\b\f",
        "quote'`${alert(1)}`",
        "&amp;<!--",
    };
    const std::string js = root.path() + "/ZEB NVR/Web/DefURL.js";
    zeb::test::WriteFile(root / "ZEB NVR/Web/DefURL.js", "");
    settings.ddnsEn = true;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        settings.ddnsName = name;
        ASSERT_EQ(control.Set_LocalIPAddress_forSilverLight(), 1);
        const std::string text = zeb::test::ReadFile(root / "ZEB NVR/Web/DefURL.js");
        EXPECT_EQ(text.find("</"), std::string::npos);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
        zeb::test::ChildProcess node;
        ASSERT_TRUE(node.Start(
            "/usr/bin/node",
            {"-e",
             "const c = {}; "
             "require('vm').runInNewContext(require('fs').readFileSync(process.argv[1], "
             "'utf8'), c); if (Object.keys(c).join() !== 'DefURL,RouterURL' || c.DefURL !== "
             "'192.0.2.10:8080') process.exit(3); process.stdout.write(c.RouterURL);",
             js},
            {}, root.path() + "/node"));
        int status = -1;
        ASSERT_TRUE(node.Wait(60000, &status));
        EXPECT_EQ(status, 0) << node.StdErr();
        EXPECT_EQ(node.StdOut(), std::string(name) + ".dyndns.example:8080");
    }
}

TEST_F(CompanionsTest, DefUrlFailsWhenTheFolderIsMissingOrTheHostDoesNotResolve) {
    EXPECT_EQ(control.Set_LocalIPAddress_forSilverLight(),
              0);  // Web/ does not exist: not created here
    zeb::test::WriteFile(root / "ZEB NVR/Web/DefURL.js", "kept");
    host.resolves = false;
    EXPECT_EQ(control.Set_LocalIPAddress_forSilverLight(), 0);
    EXPECT_EQ(zeb::test::ReadFile(root / "ZEB NVR/Web/DefURL.js"), "kept");
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>{"Set_LocalIPAddress_forSilverLight() error!",
                                        "Set_LocalIPAddress_forSilverLight() error!"}));
}

TEST_F(CompanionsTest, OpenWebSetupOpensTheAddressOrLogsItWithoutADesktop) {
    control.OpenWebSetup();
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"NVR setup: http://192.0.2.10:8080"});
    CompanionControl desktop{CompanionDeps{log,
                                           windows,
                                           launcher,
                                           settings,
                                           host,
                                           [this] { return root.path(); },
                                           nullptr,
                                           false,
                                           {}}};
    EXPECT_CALL(launcher, ShellOpen("http://192.0.2.10:8080"));
    desktop.OpenWebSetup();
}

}  // namespace
