// The reload and save cycle of the four working documents.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "config/silverlight_menu.h"
#include "config_test_util.h"
#include "support/recording_log.h"

namespace {

using zeb::test::ConfigFolder;

constexpr std::array<const char*, 4> kFiles = {"device.xml", "schedule.xml", "storage.xml",
                                               "system.xml"};
constexpr std::array<const char*, 4> kRoots = {"devices", "schedules", "storages", "system"};

std::string Content(std::size_t i, const std::string& mark) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<") + kRoots[i] + "><Mark>" +
           mark + "</Mark></" + kRoots[i] + ">\n";
}

// Identity with a marker comment, so a test sees which files went through it;
// terminates on the document element named in stopAt.
std::string MarkingXsl(const std::string& stopAt = "") {
    std::string xsl =
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:output method=\"xml\" indent=\"yes\"/>"
        "<xsl:template match=\"/\"><xsl:comment>re-indented</xsl:comment>"
        "<xsl:apply-templates/></xsl:template>"
        "<xsl:template match=\"@*|node()\"><xsl:copy><xsl:apply-templates select=\"@*|node()\"/>"
        "</xsl:copy></xsl:template>";
    if (!stopAt.empty())
        xsl += "<xsl:template match=\"/" + stopAt +
               "\"><xsl:message terminate=\"yes\">stop</xsl:message></xsl:template>";
    return xsl + "</xsl:stylesheet>";
}

class ConfigDocumentsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config_.m_strBasePath = folder_.base();
        config_.SetLog(&log_);
        WriteAll("old");
        folder_.Write("IndentXML.xsl", MarkingXsl());
        ASSERT_EQ(config_.LoadConfigDocuments(), 0);
    }
    void WriteAll(const std::string& mark) {
        for (std::size_t i = 0; i < kFiles.size(); ++i) folder_.Write(kFiles[i], Content(i, mark));
    }
    zeb::config::XmlDocument& Doc(std::size_t i) {
        zeb::config::ConfigFile* docs[] = {&config_.DeviceDoc(), &config_.ScheduleDoc(),
                                           &config_.StorageDoc(), &config_.SystemDoc()};
        return zeb::config::ConfigFileTestAccess::Dom(*docs[i]);
    }
    std::string Mark(std::size_t i) { return Doc(i).selectSingleNode("//Mark").text(); }

    ConfigFolder folder_;
    zeb::test::RecordingLog log_;
    CSilverlightMenu config_;
};

TEST_F(ConfigDocumentsTest, LoadBuildsThePathsBelowTheBaseFolder) {
    EXPECT_EQ(config_.m_strDevicePath, folder_.base() + "/ZEB NVR/Web/xml/device.xml");
    EXPECT_EQ(config_.m_strSchedulePath, folder_.base() + "/ZEB NVR/Web/xml/schedule.xml");
    EXPECT_EQ(config_.m_strStoragePath, folder_.base() + "/ZEB NVR/Web/xml/storage.xml");
    EXPECT_EQ(config_.m_strSystemPath, folder_.base() + "/ZEB NVR/Web/xml/system.xml");
    for (std::size_t i = 0; i < kFiles.size(); ++i) EXPECT_EQ(Mark(i), "old");
}

struct LoadCase {
    const char* name;
    std::size_t broken;  // index of the missing or broken file
    bool missing;
    int code;
};

class LoadCodes : public ConfigDocumentsTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadCodes, StopsAtTheFirstFailureAndLaterDocumentsKeepTheirContent) {
    const LoadCase& c = GetParam();
    WriteAll("new");
    if (c.missing) {
        ASSERT_EQ(unlink(folder_.Path(kFiles[c.broken]).c_str()), 0);
    } else {
        folder_.Write(kFiles[c.broken], "<broken><Mark>new</Mark>");
    }
    EXPECT_EQ(config_.LoadConfigDocuments(), c.code);
    for (std::size_t i = 0; i < kFiles.size(); ++i) {
        SCOPED_TRACE(kFiles[i]);
        if (i < c.broken) {
            EXPECT_EQ(Mark(i), "new");
        } else if (i == c.broken) {
            EXPECT_FALSE(Doc(i).documentElement());
        } else {
            EXPECT_EQ(Mark(i), "old");
        }
    }
    EXPECT_TRUE(log_.Texts().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, LoadCodes,
                         ::testing::Values(LoadCase{"DeviceMissing", 0, true, -104},
                                           LoadCase{"DeviceBroken", 0, false, -104},
                                           LoadCase{"ScheduleMissing", 1, true, -403},
                                           LoadCase{"ScheduleBroken", 1, false, -403},
                                           LoadCase{"StorageMissing", 2, true, -403},
                                           LoadCase{"StorageBroken", 2, false, -403},
                                           LoadCase{"SystemMissing", 3, true, -403},
                                           LoadCase{"SystemBroken", 3, false, -403}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ConfigDocumentsTest, SaveWritesAndReindentsAllFourInOrder) {
    for (std::size_t i = 0; i < kFiles.size(); ++i)
        ASSERT_TRUE(Doc(i).selectSingleNode("//Mark").setText("saved"));
    EXPECT_EQ(config_.SaveConfigDocuments(), 0);
    for (std::size_t i = 0; i < kFiles.size(); ++i) {
        SCOPED_TRACE(kFiles[i]);
        std::string text = folder_.Read(kFiles[i]);
        EXPECT_NE(text.find("<!--re-indented-->"), std::string::npos) << text;
        EXPECT_NE(text.find("<Mark>saved</Mark>"), std::string::npos) << text;
        EXPECT_EQ(zeb::test::FileMode(folder_.Path(kFiles[i])), 0600u);
    }
}

struct SaveCase {
    const char* name;
    std::size_t failing;
    bool alignFails;  // else the save itself fails
    int code;
};

class SaveCodes : public ConfigDocumentsTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveCodes, StopsAtTheFirstFailingStep) {
    const SaveCase& c = GetParam();
    if (c.alignFails) {
        folder_.Write("IndentXML.xsl", MarkingXsl(kRoots[c.failing]));
    } else {
        // A folder where the file was: the save cannot replace it.
        const std::string path = folder_.Path(kFiles[c.failing]);
        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    }
    for (std::size_t i = 0; i < kFiles.size(); ++i)
        ASSERT_TRUE(Doc(i).selectSingleNode("//Mark").setText("saved"));
    EXPECT_EQ(config_.SaveConfigDocuments(), c.code);
    for (std::size_t i = 0; i < kFiles.size(); ++i) {
        SCOPED_TRACE(kFiles[i]);
        std::string text = folder_.Read(kFiles[i]);
        bool saved = i < c.failing || (i == c.failing && c.alignFails);
        bool aligned = i < c.failing;
        if (i == c.failing && !c.alignFails) continue;  // the folder
        EXPECT_EQ(text.find("<Mark>saved</Mark>") != std::string::npos, saved) << text;
        EXPECT_EQ(text.find("<!--re-indented-->") != std::string::npos, aligned) << text;
        if (!saved) {
            EXPECT_EQ(text, Content(i, "old"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, SaveCodes,
                         ::testing::Values(SaveCase{"DeviceSave", 0, false, -106},
                                           SaveCase{"DeviceAlign", 0, true, -107},
                                           SaveCase{"ScheduleSave", 1, false, -404},
                                           SaveCase{"ScheduleAlign", 1, true, -408},
                                           SaveCase{"StorageSave", 2, false, -203},
                                           SaveCase{"StorageAlign", 2, true, -205},
                                           SaveCase{"SystemSave", 3, false, -504},
                                           SaveCase{"SystemAlign", 3, true, -506}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ConfigDocumentsTest, MissingStylesheetFailsAfterDeviceXmlIsSavedButNotReindented) {
    ASSERT_EQ(unlink(folder_.Path("IndentXML.xsl").c_str()), 0);
    ASSERT_TRUE(Doc(0).selectSingleNode("//Mark").setText("saved"));
    EXPECT_EQ(config_.SaveConfigDocuments(), -107);
    EXPECT_NE(folder_.Read("device.xml").find("<Mark>saved</Mark>"), std::string::npos);
    for (std::size_t i = 1; i < kFiles.size(); ++i)
        EXPECT_EQ(folder_.Read(kFiles[i]), Content(i, "old"));
}

TEST_F(ConfigDocumentsTest, SavingADocumentWhoseLoadFailedFailsAndKeepsTheFile) {
    folder_.Write("device.xml", "not xml");
    ASSERT_EQ(config_.LoadConfigDocuments(), -104);
    EXPECT_EQ(config_.SaveConfigDocuments(), -106);
    EXPECT_EQ(folder_.Read("device.xml"), "not xml");
}

TEST_F(ConfigDocumentsTest, AlignReplacesTheFileOnlyWhenTheTransformationWorks) {
    const std::string path = folder_.Path("device.xml");
    EXPECT_EQ(config_.AlignXML_usingXSL(path), 1);
    EXPECT_NE(folder_.Read("device.xml").find("<!--re-indented-->"), std::string::npos);

    folder_.Write("device.xml", "<devices><Mark>x");
    EXPECT_EQ(config_.AlignXML_usingXSL(path), 0);
    EXPECT_EQ(folder_.Read("device.xml"), "<devices><Mark>x");
    EXPECT_EQ(config_.AlignXML_usingXSL(folder_.Path("none.xml")), 0);
    EXPECT_FALSE(zeb::test::FileMode(folder_.Path("none.xml")));

    folder_.Write("IndentXML.xsl", "<xsl:stylesheet");
    folder_.Write("device.xml", Content(0, "old"));
    EXPECT_EQ(config_.AlignXML_usingXSL(path), 0);
    EXPECT_EQ(folder_.Read("device.xml"), Content(0, "old"));
}

TEST_F(ConfigDocumentsTest, RealStylesheetIndentsSavedFiles) {
    folder_.Write("IndentXML.xsl", zeb::test::IndentXsl());
    ASSERT_TRUE(Doc(0).documentElement().appendChild(Doc(0).createElement("device")));
    ASSERT_EQ(config_.SaveConfigDocuments(), 0);
    EXPECT_EQ(folder_.Read("device.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<devices>\n  <Mark>old</Mark>\n"
              "  <device/>\n</devices>\n");
}

}  // namespace

namespace {

TEST_F(ConfigDocumentsTest, ReindentKeepsADeclaredSingleByteEncoding) {
    folder_.Write("IndentXML.xsl", zeb::test::IndentXsl());
    folder_.Write("device.xml", zeb::test::ReadFile(zeb::test::TestData("euc-kr.xml")));
    ASSERT_EQ(config_.LoadConfigDocuments(), 0);
    ASSERT_TRUE(Doc(0).selectSingleNode("//CamName").setText("후문"));
    ASSERT_EQ(config_.SaveConfigDocuments(), 0);
    std::string bytes = folder_.Read("device.xml");
    EXPECT_EQ(
        bytes.rfind("<?xml version=\"1.0\" encoding=\"EUC-KR\"?>\n<devices>\n  <device>\n", 0), 0u)
        << bytes;
    EXPECT_NE(bytes.find("<CamName>\xC8\xC4\xB9\xAE</CamName>"), std::string::npos) << bytes;
}

TEST(GlobalConfigTest, IsIdleUntilStartUpSetsItsBasePath) {
    EXPECT_TRUE(g_Config.m_strBasePath.empty());
    EXPECT_EQ(g_Config.m_nWebPort, 0);
    EXPECT_FALSE(zeb::config::ConfigFileTestAccess::Dom(g_Config.DeviceDoc()).documentElement());
    EXPECT_FALSE(zeb::config::ConfigFileTestAccess::Dom(g_Config.SystemDoc()).documentElement());
}

}  // namespace
