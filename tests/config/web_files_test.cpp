// The shipped default files laid down at start-up, and a first start on them.
#include "config/web_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "config/setup_ini.h"
#include "config/silverlight_menu.h"
#include "config/system_settings.h"
#include "config_test_util.h"
#include "support/recording_log.h"

namespace zeb::config {
namespace {

using test::FileMode;
using test::ReadFile;
using test::TempDir;

std::string Source(const std::string& name) {
    return std::string(ZEB_DEFAULT_WEB_DIR) + "/" + name;
}

TEST(WebFilesTest, LaysEveryFileOnAnEmptyFolderOwnerOnly) {
    TempDir home;
    test::RecordingLog log;
    EXPECT_EQ(InstallDefaultWebFiles(ZEB_DEFAULT_WEB_DIR, home.path(), &log), 0);
    const std::string folder = XmlFolder(home.path());
    EXPECT_EQ(FileMode(folder), 0700u);
    for (const char* name : kDefaultWebFiles) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFile(folder + "/" + name), ReadFile(Source(name)));
        EXPECT_EQ(FileMode(folder + "/" + name), 0600u);
        EXPECT_TRUE(log.Contains(std::string("Default web file installed: ") + name));
    }
}

TEST(WebFilesTest, NeverOverwritesAndTightensPasswordFiles) {
    TempDir home;
    ASSERT_EQ(InstallDefaultWebFiles(ZEB_DEFAULT_WEB_DIR, home.path(), nullptr), 0);
    const std::string folder = XmlFolder(home.path());
    test::WriteFile(folder + "/system.xml", "<system><WebPort>9999</WebPort></system>");
    ASSERT_EQ(chmod((folder + "/system.xml").c_str(), 0644), 0);
    ASSERT_EQ(chmod((folder + "/device.xml").c_str(), 0664), 0);
    ASSERT_EQ(chmod((folder + "/cameraDB.xml").c_str(), 0644), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);

    test::RecordingLog log;
    EXPECT_EQ(InstallDefaultWebFiles(ZEB_DEFAULT_WEB_DIR, home.path(), &log), 0);
    EXPECT_TRUE(log.Texts().empty());
    EXPECT_EQ(ReadFile(folder + "/system.xml"), "<system><WebPort>9999</WebPort></system>");
    EXPECT_EQ(FileMode(folder + "/system.xml"), 0600u);
    EXPECT_EQ(FileMode(folder + "/device.xml"), 0600u);
    EXPECT_EQ(FileMode(folder + "/cameraDB.xml"), 0644u);
    EXPECT_EQ(FileMode(folder), 0700u);
}

TEST(WebFilesTest, MissingSourcesAreCountedAndLogged) {
    TempDir home;
    TempDir sources;
    test::WriteFile(sources / "setup.ini", "[DST_END_MINUTE]\n");
    test::RecordingLog log;
    EXPECT_EQ(InstallDefaultWebFiles(sources.path(), home.path(), &log),
              static_cast<int>(std::size(kDefaultWebFiles)) - 1);
    EXPECT_TRUE(log.Contains("Default web file not installed: system.xml"));
    EXPECT_TRUE(log.Contains("Default web file installed: setup.ini"));
}

TEST(WebFilesTest, DefaultsFolderLiesBesideTheProgram) {
    std::string folder = DefaultWebFilesFolder();
    EXPECT_TRUE(folder.ends_with("/share/zeb-nvr/xml")) << folder;
    // The build lays the defaults there for the programs in its bin folder.
    for (const char* name : kDefaultWebFiles)
        EXPECT_EQ(ReadFile(folder + "/" + name), ReadFile(Source(name)));
}

TEST(WebFilesTest, DefaultsFolderOfAnInstalledLayout) {
    test::TempDir root;
    const struct {
        const char* name;
        const char* program;   // below root
        const char* defaults;  // the folder holding system.xml, below root; null: none
        const char* expected;
    } cases[] = {
        {"build tree", "build/bin", "build/share/zeb-nvr/xml", "build/share/zeb-nvr/xml"},
        {"prefix/bin", "usr/bin", "usr/share/zeb-nvr/xml", "usr/share/zeb-nvr/xml"},
        {"prefix/lib/zeb-nvr", "usr/lib/zeb-nvr", "usr/share/zeb-nvr/xml", "usr/share/zeb-nvr/xml"},
        {"none: the first place", "opt/lib/zeb-nvr", nullptr, "opt/lib/share/zeb-nvr/xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(root / c.program);
        if (c.defaults != nullptr) {
            std::filesystem::create_directories(root / c.defaults);
            test::WriteFile(root / (std::string(c.defaults) + "/system.xml"), "<system/>");
        }
        EXPECT_EQ(DefaultWebFilesFolder(root / c.program), root / c.expected);
    }
}

TEST(WebFilesTest, DefaultSystemXmlHoldsEverySetting) {
    XmlDocument doc;
    ASSERT_TRUE(doc.load(Source("system.xml")));
    for (const char* name :
         {"WebPort", "RemotePort", "DDNSEn", "DDNSName", "DDNSID", "DDNSPW", "PreEn", "PreValue",
          "PostEn", "PostValue", "DiskRecycleEn", "VerInfo"}) {
        EXPECT_EQ(doc.selectNodes(std::string("//") + name).length(), 1u) << name;
    }
    EXPECT_EQ(doc.selectSingleNode("//WebPort").text(), "8080");
    EXPECT_EQ(doc.selectSingleNode("//RemotePort").text(), "8554");
    EXPECT_EQ(doc.selectSingleNode("//DDNSEn").text(), "0");
    EXPECT_EQ(doc.selectSingleNode("//PostEn").text(), "1");
    EXPECT_EQ(doc.selectSingleNode("//PostValue").text(), "10");
    EXPECT_EQ(doc.selectSingleNode("//VerInfo").parentNode().baseName(), "system");
}

TEST(WebFilesTest, DefaultCameraDbCountsItsEntriesAsChildren) {
    XmlDocument doc;
    ASSERT_TRUE(doc.load(Source("cameraDB.xml")));
    XmlNodeList all = doc.selectNodes("//cameraDB");
    ASSERT_GT(all.length(), 1u);
    EXPECT_EQ(all.item(0).childNodes().length(), all.length() - 1);
    for (const char* platform :
         {"PLATFORM_UNKNOWN", "PLATFORM_DM6441", "PLATFORM_DM355", "PLATFORM_AMBA288"}) {
        int count = 0;
        for (XmlNode n : doc.selectNodes("//PlatformName")) count += n.text() == platform;
        EXPECT_GE(count, 2) << platform;
    }
}

TEST(WebFilesTest, FirstStartOnTheDefaultsPassesEveryStep) {
    TempDir home;
    ASSERT_EQ(InstallDefaultWebFiles(ZEB_DEFAULT_WEB_DIR, home.path(), nullptr), 0);
    EXPECT_TRUE(Update_SystemXML(home.path()));
    int count = 5;
    std::array<int, kMaxAdjustMinutes> minutes{};
    EXPECT_TRUE(LoadSetupIni(home.path(), {count, minutes}));
    EXPECT_EQ(count, 0);

    // storage.xml is written by the storage initialisation, not shipped.
    test::WriteFile(XmlFilePath(home.path(), kStorageXml), "<storages/>");
    CSilverlightMenu config;
    config.m_strBasePath = home.path();
    ASSERT_EQ(config.LoadConfigDocuments(), 0);
    config.ReadSystemSettings();
    EXPECT_EQ(config.m_nWebPort, 8080);
    EXPECT_EQ(config.m_nRemotePort, 8554);
    EXPECT_EQ(config.m_nPostValue, 10);
    ASSERT_EQ(config.SaveConfigDocuments(), 0);
    EXPECT_EQ(ReadFile(XmlFilePath(home.path(), kSystemXml)), ReadFile(Source("system.xml")));
    EXPECT_EQ(ReadFile(XmlFilePath(home.path(), kDeviceXml)), ReadFile(Source("device.xml")));
}

}  // namespace
}  // namespace zeb::config
