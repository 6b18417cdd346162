#include "webserver/web_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "webserver/xml_files.h"

namespace zeb::web {
namespace {

class WebFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "Web/client");
        std::filesystem::create_directories(dir_ / "Web/xml");
        test::WriteFile(dir_ / "Web/client/index.html", "<p>hi</p>");
        test::WriteFile(dir_ / "Web/DefURL.js", "var DefURL = \"1.2.3.4:80\";");
        test::WriteFile(dir_ / "Web/.hidden", "x");
        test::WriteFile(dir_ / "secret.txt", "outside");
        symlink((dir_ / "secret.txt").c_str(), (dir_ / "Web/client/link.txt").c_str());
        symlink(dir_.path().c_str(), (dir_ / "Web/up").c_str());
        symlink((dir_ / "Web/DefURL.js").c_str(), (dir_ / "Web/client/inside.js").c_str());
    }
    std::string Root() { return dir_ / "Web"; }
    test::TempDir dir_;
};

TEST_F(WebFolder, PathTable) {
    struct Case {
        const char* path;
        FileStatus status;
    } cases[] = {
        {"/client/index.html", FileStatus::Ok},
        {"/DefURL.js", FileStatus::Ok},
        {"/client/inside.js", FileStatus::Ok},  // a link that stays inside is followed
        {"/../secret.txt", FileStatus::Forbidden},
        {"/client/../../secret.txt", FileStatus::Forbidden},
        {"/client/./index.html", FileStatus::Forbidden},
        {"/client/..", FileStatus::Forbidden},
        {"/.hidden", FileStatus::Forbidden},
        {"/client/link.txt", FileStatus::Forbidden},  // a link leading out
        {"/up/secret.txt", FileStatus::Forbidden},
        {"/client\\..\\..\\secret.txt", FileStatus::Forbidden},
        {"/client//index.html", FileStatus::Forbidden},
        {"/client/index.html\x01", FileStatus::Forbidden},
        {"relative.html", FileStatus::Forbidden},
        {"", FileStatus::Forbidden},
        {"/client", FileStatus::NotFound},  // a folder is never listed
        {"/client/", FileStatus::Forbidden},
        {"/missing.js", FileStatus::NotFound},
        {"/client/%2e%2e/%2e%2e/secret.txt",
         FileStatus::NotFound},  // still encoded: a plain (missing) name
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveWebFile(Root(), c.path).status, c.status) << c.path;
    EXPECT_EQ(ResolveWebFile(dir_ / "nothing", "/a").status, FileStatus::NotFound);
}

TEST_F(WebFolder, InstallClientCopiesMissingAndChangedFiles) {
    test::TempDir shipped;
    std::filesystem::create_directories(shipped / "js");
    test::WriteFile(shipped / "index.html", "<p>new</p>");
    test::WriteFile(shipped / "js/app.js", "x");
    EXPECT_EQ(InstallClientFiles(shipped.path(), dir_ / "Web/client"), 2);
    EXPECT_EQ(test::ReadFile(dir_ / "Web/client/index.html"), "<p>new</p>");
    EXPECT_EQ(InstallClientFiles(shipped.path(), dir_ / "Web/client"), 0);
    struct stat st {};
    ASSERT_EQ(stat((dir_ / "Web/client/js/app.js").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(InstallClientFiles(dir_ / "none", dir_ / "Web/client"), -1);
}

TEST_F(WebFolder, SanitizedXmlHasNoPasswords) {
    test::WriteFile(
        dir_ / "Web/xml/device.xml",
        "<?xml version=\"1.0\"?><devices><device><ChNo>1</ChNo><CamName>a&amp;b</CamName>"
        "<UserPW>topsecret</UserPW></device></devices>");
    test::WriteFile(dir_ / "Web/xml/system.xml",
                    "<system><DDNSPW>hidden</DDNSPW><WebPort>80</WebPort></system>");
    std::optional<std::string> device = SanitizedXmlFile(dir_ / "Web/xml/device.xml");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->find("topsecret"), std::string::npos);
    EXPECT_NE(device->find("<CamName>a&amp;b</CamName>"), std::string::npos);
    EXPECT_EQ(SanitizedXmlFile(dir_ / "Web/xml/system.xml")->find("hidden"), std::string::npos);
    EXPECT_EQ(FirstElementText(dir_ / "Web/xml/system.xml", "DDNSPW"), "hidden");
    test::WriteFile(dir_ / "Web/xml/bad.xml", "<a><b></a>");
    EXPECT_FALSE(SanitizedXmlFile(dir_ / "Web/xml/bad.xml"));
    // External entities are never loaded.
    test::WriteFile(dir_ / "Web/xml/xxe.xml", "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" +
                                                  (dir_ / "secret.txt") + "\">]><a>&x;</a>");
    std::optional<std::string> xxe = SanitizedXmlFile(dir_ / "Web/xml/xxe.xml");
    EXPECT_TRUE(!xxe || xxe->find("outside") == std::string::npos);
}

// An address written with credentials (a file of an older version) is served,
// backed up and restored without them; the restore keeps the stored password.
TEST_F(WebFolder, AddressCredentialsAreNeverServedNorBackedUp) {
    const std::string stored =
        "<devices><device><ChNo>1</ChNo><CamAddr>rtsp://admin:S3cret@127.0.0.1:554/x</CamAddr>"
        "<UserID></UserID><UserPW></UserPW></device>"
        "<device><ChNo>2</ChNo><CamAddr>rtsp://cam2/y</CamAddr><CamDesc>see "
        "http://u:Pw2@wiki/cam</CamDesc><UserPW>pw2</UserPW></device></devices>";
    test::WriteFile(dir_ / "Web/xml/device.xml", stored);
    test::WriteFile(dir_ / "Web/xml/status.xml",
                    "<status><channel><ChNo>1</ChNo><CamAddr>rtsp://admin:S3cret@127.0.0.1:554/"
                    "x</CamAddr></channel></status>");
    const struct {
        const char* name;
        std::optional<std::string> text;
    } served[] = {
        {"device.xml", SanitizedXmlFile(dir_ / "Web/xml/device.xml")},
        {"status.xml", SanitizedXmlFile(dir_ / "Web/xml/status.xml")},
        {"backup", BuildBackup(dir_ / "Web/xml")},
    };
    for (const auto& s : served) {
        ASSERT_TRUE(s.text) << s.name;
        EXPECT_EQ(s.text->find("S3cret"), std::string::npos) << s.name << *s.text;
        EXPECT_EQ(s.text->find("admin"), std::string::npos) << s.name << *s.text;
        EXPECT_EQ(s.text->find("Pw2"), std::string::npos) << s.name << *s.text;
        EXPECT_NE(s.text->find("rtsp://127.0.0.1:554/x"), std::string::npos) << s.name;
    }
    std::string error;
    const std::optional<std::string> backup = BuildBackup(dir_ / "Web/xml");
    ASSERT_EQ(UnpackBackup(*backup, dir_ / "restore", dir_ / "Web/xml", &error), 0) << error;
    const std::string device = test::ReadFile(dir_ / "restore/device.xml");
    EXPECT_NE(device.find("<CamAddr>rtsp://127.0.0.1:554/x</CamAddr>"), std::string::npos)
        << device;
    EXPECT_NE(device.find("<UserID>admin</UserID><UserPW>S3cret</UserPW>"), std::string::npos)
        << device;
    EXPECT_NE(device.find("<UserPW>pw2</UserPW>"), std::string::npos) << device;
}

TEST_F(WebFolder, BackupAndUnpackKeepStoredPasswords) {
    test::WriteFile(
        dir_ / "Web/xml/device.xml",
        "<devices><device><ChNo>1</ChNo><CamAddr>10.0.0.1</CamAddr><UserPW>pw1</UserPW></device>"
        "<device><ChNo>2</ChNo><CamAddr>10.0.0.2</CamAddr><UserPW>pw2</UserPW></device></devices>");
    test::WriteFile(dir_ / "Web/xml/system.xml", "<system><DDNSPW>dd&amp;pw</DDNSPW></system>");
    std::optional<std::string> backup = BuildBackup(dir_ / "Web/xml");
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->find("pw1"), std::string::npos);
    EXPECT_EQ(backup->find("dd&amp;pw"), std::string::npos);
    // Channel 2 moved to another camera before the restore: its password is not carried over.
    test::WriteFile(
        dir_ / "Web/xml/device.xml",
        "<devices><device><ChNo>1</ChNo><CamAddr>10.0.0.1</CamAddr><UserPW>pw1</UserPW></device>"
        "<device><ChNo>2</ChNo><CamAddr>10.0.0.9</CamAddr><UserPW>other</UserPW></device></"
        "devices>");
    std::string error;
    test::WriteFile(dir_ / "restore/stale.xml", "<old/>");
    ASSERT_EQ(UnpackBackup(*backup, dir_ / "restore", dir_ / "Web/xml", &error), 0) << error;
    std::string device = test::ReadFile(dir_ / "restore/device.xml");
    EXPECT_NE(device.find("<UserPW>pw1</UserPW>"), std::string::npos) << device;
    EXPECT_EQ(device.find("other"), std::string::npos);
    EXPECT_NE(test::ReadFile(dir_ / "restore/system.xml").find("<DDNSPW>dd&amp;pw</DDNSPW>"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "restore/stale.xml"));

    struct Bad {
        const char* name;
        std::string body;
    } bad[] = {
        {"not xml", "hello"},
        {"other root", "<devices/>"},
        {"traversal", "<zebnvrbackup><file name=\"../x.xml\"><a/></file></zebnvrbackup>"},
        {"not .xml", "<zebnvrbackup><file name=\"IndentXML.xsl\"><a/></file></zebnvrbackup>"},
        {"duplicate",
         "<zebnvrbackup><file name=\"a.xml\"><a/></file><file "
         "name=\"a.xml\"><a/></file></zebnvrbackup>"},
        {"two roots", "<zebnvrbackup><file name=\"a.xml\"><a/><b/></file></zebnvrbackup>"},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(UnpackBackup(b.body, dir_ / "restore2", dir_ / "Web/xml", &error), -1) << b.name;
}

// A backup the recorder could not load, or with settings the API refuses, is
// refused whole: the restore folder is not touched.
TEST_F(WebFolder, HostileBackupsAreRefusedBeforeAnythingIsWritten) {
    auto backup = [](const std::string& files) {
        return "<zebnvrbackup version=\"1\">" + files + "</zebnvrbackup>";
    };
    const std::string goodDevice = "<file name=\"device.xml\"><devices/></file>";
    struct Bad {
        const char* name;
        std::string body;
        std::string error;
    } bad[] = {
        {"DOCTYPE and entity",
         "<?xml version=\"1.0\"?><!DOCTYPE zebnvrbackup [<!ENTITY i \"x\">]>" +
             backup("<file name=\"device.xml\"><devices>&i;</devices></file>"),
         "The backup carries a DOCTYPE or an entity reference; it is refused."},
        {"DOCTYPE alone", "<!DOCTYPE zebnvrbackup>" + backup(goodDevice),
         "The backup carries a DOCTYPE or an entity reference; it is refused."},
        {"undeclared entity", backup("<file name=\"device.xml\"><devices>&i;</devices></file>"),
         "The file is not a configuration backup of this recorder."},
        {"truncated", backup(goodDevice).substr(0, 60),
         "The file is not a configuration backup of this recorder."},
        {"script in DDNSName",
         backup(goodDevice +
                "<file name=\"system.xml\"><system><DDNSName>x\";alert(1);//</DDNSName>"
                "</system></file>"),
         "system.xml is refused: The host name may hold only letters, digits and \"-\"."},
        {"web port out of range",
         backup(goodDevice +
                "<file name=\"system.xml\"><system><WebPort>0</WebPort></system></file>"),
         "system.xml is refused: The web port must be between 1 and 65535."},
        {"camera port out of range",
         backup("<file name=\"device.xml\"><devices><device><ChNo>1</ChNo><CamAddr>10.0.0.1"
                "</CamAddr><CamPort>0</CamPort></device></devices></file>"),
         "device.xml is refused: The camera port must be between 1 and 65535."},
        {"channel out of range",
         backup("<file name=\"device.xml\"><devices><device><ChNo>33</ChNo></device>"
                "</devices></file>"),
         "device.xml is refused: The channel number must be between 1 and 32."},
        {"camera model with a control character",
         backup("<file name=\"device.xml\"><devices><device><ChNo>1</ChNo><CamModel>a&#9;b"
                "</CamModel></device></devices></file>"),
         "device.xml is refused: CamModel may not contain control characters."},
        {"web port not a number",
         backup("<file name=\"system.xml\"><system><WebPort>80x</WebPort></system></file>"),
         "system.xml is refused: The web port must be between 1 and 65535."},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        test::WriteFile(dir_ / "restore3/kept.xml", "<kept/>");
        std::string error;
        EXPECT_EQ(UnpackBackup(b.body, dir_ / "restore3", dir_ / "Web/xml", &error), -1);
        EXPECT_EQ(error, b.error);
        EXPECT_EQ(test::ReadFile(dir_ / "restore3/kept.xml"), "<kept/>");
        EXPECT_FALSE(std::filesystem::exists(dir_ / "restore3/device.xml"));
    }
    std::string error;
    EXPECT_EQ(
        UnpackBackup(backup(goodDevice +
                            "<file name=\"system.xml\"><system><WebPort>8080</WebPort>"
                            "<DDNSEn>1</DDNSEn><DDNSName>front-door</DDNSName></system></file>"),
                     dir_ / "restore3", dir_ / "Web/xml", &error),
        0)
        << error;
    EXPECT_TRUE(std::filesystem::exists(dir_ / "restore3/system.xml"));
}

}  // namespace
}  // namespace zeb::web
