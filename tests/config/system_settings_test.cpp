// system.xml: the start-up version stamp, the settings reader and "act=System".
#include "config/system_settings.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/silverlight_menu.h"
#include "config_test_util.h"
#include "support/fake_system_host.h"
#include "support/recording_log.h"

namespace {

using zeb::test::ConfigFolder;
using Calls = std::vector<std::string>;

constexpr char kSystemXml[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<system>
  <WebPort>8080</WebPort>
  <RemotePort>8554</RemotePort>
  <DDNSEn>0</DDNSEn>
  <DDNSName>old.example</DDNSName>
  <DDNSID>olduser</DDNSID>
  <DDNSPW>oldpw</DDNSPW>
  <PreEn>1</PreEn>
  <PreValue>5</PreValue>
  <PostEn>1</PostEn>
  <PostValue>10</PostValue>
  <VerInfo>old</VerInfo>
</system>
)";

class SystemSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_.InstallDefaults();
        folder_.Write("system.xml", kSystemXml);
        folder_.Write("storage.xml", "<storages/>");
        config_.m_strBasePath = folder_.base();
        config_.SetLog(&log_);
        config_.SetSystemHost(&host_);
        ASSERT_EQ(config_.LoadConfigDocuments(), 0);
        config_.ReadSystemSettings();
    }
    std::string FileText(const char* query) {
        zeb::config::XmlDocument doc;
        EXPECT_TRUE(doc.load(folder_.Path("system.xml")));
        auto node = doc.selectSingleNode(query);
        return node ? node.text() : "<none>";
    }

    ConfigFolder folder_;
    zeb::test::RecordingLog log_;
    zeb::test::FakeSystemHost host_;
    CSilverlightMenu config_;
};

TEST_F(SystemSettingsTest, ReadSystemSettingsFillsTheSettings) {
    EXPECT_EQ(config_.m_nWebPort, 8080);
    EXPECT_EQ(config_.m_nRemotePort, 8554);
    EXPECT_EQ(config_.m_nDDNSEn, 0);
    EXPECT_EQ(config_.m_strDDNSName, "old.example");
    EXPECT_EQ(config_.m_strDDNSID, "olduser");
    EXPECT_EQ(config_.m_strDDNSPW, "oldpw");
    EXPECT_EQ(config_.m_nPostEn, 1);
    EXPECT_EQ(config_.m_nPostValue, 10);
    EXPECT_EQ(config_.m_nPreEn, 1);  // for pre-event recording
    EXPECT_EQ(config_.m_nPreValue, 5);
}

TEST_F(SystemSettingsTest, MissingElementsKeepTheirSettingAndAreNotCreated) {
    folder_.Write("system.xml", "<system><WebPort>81x</WebPort><DDNSName/></system>");
    ASSERT_EQ(config_.LoadConfigDocuments(), 0);
    config_.ReadSystemSettings();
    EXPECT_EQ(config_.m_nWebPort, 81);
    EXPECT_EQ(config_.m_strDDNSName, "");
    EXPECT_EQ(config_.m_nRemotePort, 8554);
    EXPECT_EQ(config_.m_strDDNSPW, "oldpw");
    EXPECT_EQ(config_.m_nPostValue, 10);

    EXPECT_EQ(config_.SystemCommand("act=System&RemotePort=9000&DDNSPW=new"), 501);
    EXPECT_EQ(FileText("//RemotePort"), "<none>");
    EXPECT_EQ(FileText("//DDNSPW"), "<none>");
    EXPECT_EQ(config_.m_nRemotePort, 9000);
}

struct CommandCase {
    const char* name;
    std::string command;
    int result;
    Calls calls;
    int webPort;
    int remotePort;
    std::string password;
};

class SystemCommandCases : public SystemSettingsTest,
                           public ::testing::WithParamInterface<CommandCase> {};

TEST_P(SystemCommandCases, RunsItsSteps) {
    const CommandCase& c = GetParam();
    EXPECT_EQ(config_.SystemCommand(c.command), c.result);
    EXPECT_EQ(host_.calls, c.calls);
    EXPECT_EQ(config_.m_nWebPort, c.webPort);
    EXPECT_EQ(config_.m_nRemotePort, c.remotePort);
    EXPECT_EQ(config_.m_strDDNSPW, c.password);
    EXPECT_TRUE(log_.Texts().empty());
    if (c.result == 501) {
        EXPECT_EQ(FileText("//WebPort"), std::to_string(c.webPort));
        EXPECT_EQ(FileText("//RemotePort"), std::to_string(c.remotePort));
        EXPECT_EQ(FileText("//DDNSPW"), c.password);
    } else {
        EXPECT_EQ(folder_.Read("system.xml"), kSystemXml);
    }
}

const Calls kRestartWeb = {"StopDDNS", "Unload_SandpiperWebServer", "Sleep(100)",
                           "Set_LocalIPAddress_forSilverLight", "Run_SandpiperWebServer"};
const Calls kRestartRelay = {"StopDDNS", "Unload_NVRStreamRelay", "Sleep(100)",
                             "Run_NVRStreamRelay"};

INSTANTIATE_TEST_SUITE_P(
    Commands, SystemCommandCases,
    ::testing::Values(
        CommandCase{"SamePortsRestartNothing",
                    "act=System&WebPort=8080&RemotePort=8554&DDNSEn=0&DDNSName=h&DDNSID=u&DDNSPW=p",
                    501,
                    {"StopDDNS"},
                    8080,
                    8554,
                    "p"},
        CommandCase{"NewWebPortRestartsTheWebServer", "act=System&WebPort=8081", 501, kRestartWeb,
                    8081, 8554, "oldpw"},
        CommandCase{"NewRemotePortRestartsTheRelay", "act=System&RemotePort=8555", 501,
                    kRestartRelay, 8080, 8555, "oldpw"},
        CommandCase{"BothPorts",
                    "act=System&RemotePort=1&WebPort=2",
                    501,
                    {"StopDDNS", "Unload_SandpiperWebServer", "Sleep(100)",
                     "Set_LocalIPAddress_forSilverLight", "Run_SandpiperWebServer",
                     "Unload_NVRStreamRelay", "Sleep(100)", "Run_NVRStreamRelay"},
                    2,
                    1,
                    "oldpw"},
        CommandCase{"DdnsEnabledRegisters",
                    "act=System&DDNSEn=1&DDNSName=cam.example&DDNSID=me&DDNSPW=s3cret",
                    501,
                    {"StartDDNS(cam.example,me,s3cret,8080,8554)"},
                    8080,
                    8554,
                    "s3cret"},
        CommandCase{"DdnsOtherThanOneRemoves",
                    "act=System&DDNSEn=2",
                    501,
                    {"StopDDNS"},
                    8080,
                    8554,
                    "oldpw"},
        CommandCase{"NoActFieldIsASystemCommand",
                    "WebPort=8080&DDNSPW=x",
                    501,
                    {"StopDDNS"},
                    8080,
                    8554,
                    "x"},
        CommandCase{"WebPortWithoutEqualsIsZero",
                    "act=System&WebPort",
                    501,
                    {"StopDDNS", "Unload_SandpiperWebServer", "Sleep(100)",
                     "Set_LocalIPAddress_forSilverLight", "Run_SandpiperWebServer"},
                    0,
                    8554,
                    "oldpw"},
        CommandCase{"PasswordStopsAtASecondEquals",
                    "act=System&DDNSPW=ab=cd",
                    501,
                    {"StopDDNS"},
                    8080,
                    8554,
                    "ab"},
        CommandCase{"ValuesAreNotDecoded",
                    "act=System&DDNSPW=a%26b+c",
                    501,
                    {"StopDDNS"},
                    8080,
                    8554,
                    "a%26b+c"},
        CommandCase{"KeysAreCaseSensitive",
                    "act=System&webport=1&DDNSpw=x",
                    501,
                    {"StopDDNS"},
                    8080,
                    8554,
                    "oldpw"},
        CommandCase{
            "AnotherCommandIsRefused", "act=Schedule&WebPort=1", -502, {}, 8080, 8554, "oldpw"},
        CommandCase{"ActIsCaseSensitive", "act=system", -502, {}, 8080, 8554, "oldpw"},
        CommandCase{"FieldsBeforeAWrongActKeepTheirValue",
                    "WebPort=9000&DDNSPW=z&act=Storage",
                    -502,
                    {},
                    9000,
                    8554,
                    "z"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SystemSettingsTest, FailedReloadLogsMinus7) {
    ASSERT_EQ(unlink(folder_.Path("device.xml").c_str()), 0);
    EXPECT_EQ(config_.SystemCommand("act=System&WebPort=1"), -104);
    EXPECT_EQ(config_.m_nWebPort, 1);  // kept in memory though not saved
    EXPECT_TRUE(host_.calls.empty());
    ASSERT_EQ(log_.Lines().size(), 1u);
    EXPECT_EQ(log_.Lines()[0].text, "-7");
    EXPECT_EQ(log_.Lines()[0].show, 1);
}

TEST_F(SystemSettingsTest, NegativeDdnsResultLogsMinus8AndWritesNothing) {
    host_.startDdnsResult = -3;
    EXPECT_EQ(config_.SystemCommand("act=System&DDNSEn=1&WebPort=81"), -3);
    EXPECT_EQ(host_.calls, (Calls{"StartDDNS(old.example,olduser,oldpw,81,8554)"}));
    EXPECT_EQ(log_.Texts(), (std::vector<std::string>{"-8"}));
    EXPECT_EQ(log_.Lines()[0].show, 1);
    EXPECT_EQ(folder_.Read("system.xml"), kSystemXml);
}

TEST_F(SystemSettingsTest, PositiveDdnsResultDoesNotStopTheCommand) {
    host_.stopDdnsResult = 7;
    EXPECT_EQ(config_.SystemCommand("act=System&DDNSName=n"), 501);
    EXPECT_EQ(FileText("//DDNSName"), "n");
    EXPECT_TRUE(log_.Texts().empty());
}

TEST_F(SystemSettingsTest, FailedSaveLogsMinus9AfterTheCompanionsRestarted) {
    ASSERT_EQ(unlink(folder_.Path("IndentXML.xsl").c_str()), 0);
    EXPECT_EQ(config_.SystemCommand("act=System&WebPort=8090"), -107);
    EXPECT_EQ(host_.calls, kRestartWeb);
    EXPECT_EQ(log_.Texts(), (std::vector<std::string>{"-9"}));
    EXPECT_EQ(log_.Lines()[0].show, 1);
}

TEST_F(SystemSettingsTest, SavedFilesPassTheRealStylesheet) {
    EXPECT_EQ(config_.SystemCommand("act=System&DDNSName=카메라.example"), 501);
    std::string text = folder_.Read("system.xml");
    EXPECT_NE(text.find("\n  <DDNSName>카메라.example</DDNSName>\n"), std::string::npos) << text;
    EXPECT_EQ(zeb::test::FileMode(folder_.Path("system.xml")), 0600u);
}

TEST_F(SystemSettingsTest, WithoutAHostTheCommandStillSaves) {
    config_.SetSystemHost(nullptr);
    EXPECT_EQ(config_.SystemCommand("act=System&WebPort=8090"), 501);
    EXPECT_EQ(FileText("//WebPort"), "8090");
}

struct VersionCase {
    const char* name;
    std::string xml;
    std::string query;
    std::string expected;
};

class UpdateSystemXml : public ::testing::TestWithParam<VersionCase> {};

TEST_P(UpdateSystemXml, StampsTheVersionOnChildrenOfSystem) {
    const VersionCase& c = GetParam();
    ConfigFolder folder;
    folder.Write("system.xml", c.xml);
    EXPECT_TRUE(zeb::config::Update_SystemXML(folder.base()));
    zeb::config::XmlDocument doc;
    ASSERT_TRUE(doc.load(folder.Path("system.xml")));
    auto node = doc.selectSingleNode(c.query);
    EXPECT_EQ(node ? node.text() : "<none>", c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UpdateSystemXml,
    ::testing::Values(VersionCase{"Root", "<system><VerInfo>old</VerInfo></system>", "//VerInfo",
                                  "ZEB NVR v1.0.12.0621"},
                      VersionCase{"Nested", "<root><system><x/><VerInfo/></system></root>",
                                  "//VerInfo", "ZEB NVR v1.0.12.0621"},
                      VersionCase{"DeeperKeepsItsText",
                                  "<system><info><VerInfo>old</VerInfo></info></system>",
                                  "//VerInfo", "old"},
                      VersionCase{"NameIsCaseSensitive", "<system><verinfo>old</verinfo></system>",
                                  "//verinfo", "old"},
                      VersionCase{"NoSystemElement", "<config><VerInfo>old</VerInfo></config>",
                                  "//VerInfo", "old"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(UpdateSystemXmlTest, EverySystemElementAndFailureOnAMissingFile) {
    ConfigFolder folder;
    EXPECT_FALSE(zeb::config::Update_SystemXML(folder.base()));
    folder.Write(
        "system.xml",
        "<r><system><VerInfo>a</VerInfo></system><system><VerInfo>b</VerInfo></system></r>");
    EXPECT_TRUE(zeb::config::Update_SystemXML(folder.base()));
    zeb::config::XmlDocument doc;
    ASSERT_TRUE(doc.load(folder.Path("system.xml")));
    for (auto node : doc.selectNodes("//VerInfo")) EXPECT_EQ(node.text(), "ZEB NVR v1.0.12.0621");
    EXPECT_EQ(zeb::test::FileMode(folder.Path("system.xml")), 0600u);
    folder.Write("system.xml", "<system>");
    EXPECT_FALSE(zeb::config::Update_SystemXML(folder.base()));
}

}  // namespace
