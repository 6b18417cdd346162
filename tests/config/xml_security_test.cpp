// Hostile and broken files: every load fails cleanly, nothing outside the
// document is read, written or contacted.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "config/file_io.h"
#include "config/xml_document.h"
#include "config_test_util.h"

namespace zeb::config {
namespace {

using test::ConfigFolder;
using test::ReadFile;
using test::WriteFile;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

std::string Deep(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "<a>";
    for (int i = 0; i < levels; ++i) text += "</a>";
    return text;
}

constexpr char kGood[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<system>\n  <WebPort>8080</WebPort>\n</system>\n";

struct BrokenCase {
    const char* name;
    std::string content;
};

class BrokenFile : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenFile, FailsItsLoadAndLeavesTheDocumentEmpty) {
    ConfigFolder folder;
    const std::string path = folder.Path("system.xml");
    WriteFile(path, GetParam().content);
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML(kGood));
    EXPECT_FALSE(doc.load(path));
    EXPECT_FALSE(doc.documentElement());
    EXPECT_FALSE(doc.selectSingleNode("//WebPort"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenFile,
    ::testing::Values(
        BrokenCase{"Empty", ""}, BrokenCase{"OnlyBlanks", "  \n\n"},
        BrokenCase{"OnlyDeclaration", "<?xml version=\"1.0\"?>"},
        BrokenCase{"Truncated", std::string(kGood).substr(0, 60)},
        BrokenCase{"Unclosed", "<system><WebPort>8080</WebPort>"},
        BrokenCase{"Mismatched", "<system><WebPort>8080</Port></system>"},
        BrokenCase{"TwoRoots", "<a/><b/>"}, BrokenCase{"UnknownEntity", "<system>&nbsp;</system>"},
        BrokenCase{"BinaryGarbage", std::string("\x00\x01\xfe\xff<x>", 7)},
        BrokenCase{"UnknownEncoding", "<?xml version=\"1.0\" encoding=\"NO-SUCH-CODESET\"?><a/>"},
        BrokenCase{"InternalDoctype", "<!DOCTYPE system [<!ELEMENT system ANY>]><system/>"},
        BrokenCase{"TooDeep", Deep(5000)}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(XmlSecurityTest, MissingFileFolderAndHugeFileFail) {
    ConfigFolder folder;
    XmlDocument doc;
    EXPECT_FALSE(doc.load(folder.Path("none.xml")));
    EXPECT_FALSE(doc.load(folder.Path("")));  // the folder itself
    const std::string huge = folder.Path("huge.xml");
    WriteFile(huge, "<a>");
    ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(kMaxConfigFileBytes) + 1), 0);
    EXPECT_FALSE(doc.load(huge));
}

TEST(XmlSecurityTest, FifoIsRefusedWithoutBlocking) {
    ConfigFolder folder;
    const std::string fifo = folder.Path("fifo.xml");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    XmlDocument doc;
    EXPECT_FALSE(doc.load(fifo));
}

TEST(XmlSecurityTest, ExternalEntityToALocalFileIsNeverRead) {
    ConfigFolder folder;
    const std::string secret = folder.Path("secret.txt");
    WriteFile(secret, "TOP-SECRET-CONTENT");
    const std::string path = folder.Path("system.xml");
    WriteFile(path, Replaced(ReadFile(test::TestData("xxe-local-file.xml")), "SECRET_PATH",
                             "file://" + secret));
    XmlDocument doc;
    EXPECT_FALSE(doc.load(path));
    EXPECT_EQ(doc.xml().find("TOP-SECRET"), std::string::npos);
    EXPECT_EQ(doc.selectSingleNode("//DDNSName").text(), "");
}

TEST(XmlSecurityTest, EntityExpansionBombIsRefused) {
    XmlDocument doc;
    EXPECT_FALSE(doc.load(test::TestData("billion-laughs.xml")));
    EXPECT_FALSE(doc.documentElement());
}

TEST(XmlSecurityTest, ExternalDtdIsNotFetched) {
    // A loopback listener stands for the DTD's server: it must see no connection.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x.dtd";

    ConfigFolder folder;
    const std::string path = folder.Path("system.xml");
    WriteFile(path, Replaced(ReadFile(test::TestData("external-dtd.xml")), "DTD_URL", url));
    XmlDocument doc;
    EXPECT_FALSE(doc.load(path));
    EXPECT_LT(accept(listener, nullptr, nullptr), 0);
    close(listener);
}

constexpr char kXslHead[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">";

TEST(XmlSecurityTest, StylesheetCannotReadFiles) {
    ConfigFolder folder;
    const std::string secret = folder.Path("secret.xml");
    WriteFile(secret, "<s>TOP-SECRET-CONTENT</s>");
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML("<system/>"));
    XmlDocument xsl;
    ASSERT_TRUE(xsl.loadXML(std::string(kXslHead) +
                            "<xsl:template match=\"/\"><r><xsl:copy-of select=\"document('file://" +
                            secret + "')\"/></r></xsl:template></xsl:stylesheet>"));
    XmlDocument out;
    doc.transformNodeToObject(xsl, out);
    EXPECT_EQ(out.xml().find("TOP-SECRET"), std::string::npos);
}

TEST(XmlSecurityTest, StylesheetCannotWriteFiles) {
    ConfigFolder folder;
    const std::string target = folder.Path("written.txt");
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML("<system/>"));
    for (const std::string& writer :
         {std::string("<xsl:document href=\"") + target + "\"><x/></xsl:document>",
          std::string("<saxon:output xmlns:saxon=\"http://icl.com/saxon\" href=\"") + target +
              "\"><x/></saxon:output>"}) {
        XmlDocument xsl;
        ASSERT_TRUE(xsl.loadXML(std::string(kXslHead) + "<xsl:template match=\"/\"><r>" + writer +
                                "</r></xsl:template></xsl:stylesheet>"));
        XmlDocument out;
        doc.transformNodeToObject(xsl, out);
        EXPECT_FALSE(test::FileMode(target)) << writer;
    }
}

TEST(XmlSecurityTest, StylesheetImportsAreRefused) {
    ConfigFolder folder;
    WriteFile(folder.Path("other.xsl"), std::string(kXslHead) + "</xsl:stylesheet>");
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML("<system/>"));
    for (const char* kind : {"import", "include"}) {
        XmlDocument xsl;
        ASSERT_TRUE(xsl.loadXML(std::string(kXslHead) + "<xsl:" + kind + " href=\"file://" +
                                folder.Path("other.xsl") + "\"/></xsl:stylesheet>"));
        XmlDocument out;
        EXPECT_FALSE(doc.transformNodeToObject(xsl, out)) << kind;
    }
}

}  // namespace
}  // namespace zeb::config
