#include "config/xml_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/file_io.h"
#include "config_test_util.h"

namespace zeb::config {
namespace {

using test::ConfigFolder;
using test::ReadFile;
using test::WriteFile;

constexpr char kSample[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<devices>
  <device>
    <ChNo>1</ChNo>
    <CamName>Gate</CamName>
    <Extra><CamName>Inner</CamName></Extra>
  </device>
  <device>
    <ChNo>2</ChNo>
    <CamName>Yard <![CDATA[& more]]></CamName>
  </device>
</devices>
)";

std::vector<std::string> Texts(const XmlNodeList& list) {
    std::vector<std::string> out;
    for (XmlNode n : list) out.push_back(n.text());
    return out;
}

TEST(XmlDocumentTest, QueriesFindElementsInDocumentOrder) {
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML(kSample));
    EXPECT_EQ(doc.selectSingleNode("//CamName").text(), "Gate");
    EXPECT_EQ(Texts(doc.selectNodes("//CamName")),
              (std::vector<std::string>{"Gate", "Inner", "Yard & more"}));
    EXPECT_EQ(doc.selectNodes("//device").length(), 2u);
    EXPECT_EQ(doc.selectSingleNode("//devices"), doc.documentElement());
}

TEST(XmlDocumentTest, QueriesOfAnotherFormOrForMissingNamesGiveNone) {
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML(kSample));
    for (const char* q : {"//Missing", "/devices", "devices", "//", "//device/ChNo", "//*",
                          "//device[1]", "//@id", "//a|//b"}) {
        SCOPED_TRACE(q);
        EXPECT_FALSE(doc.selectSingleNode(q));
        EXPECT_EQ(doc.selectNodes(q).length(), 0u);
    }
}

TEST(XmlDocumentTest, BlankTextBetweenElementsIsDroppedSoChildrenAreElements) {
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML(kSample));
    XmlNodeList children = doc.selectSingleNode("//device").childNodes();
    ASSERT_EQ(children.length(), 3u);
    EXPECT_EQ(children.item(0).baseName(), "ChNo");
    EXPECT_EQ(children.item(2).baseName(), "Extra");
    EXPECT_FALSE(children.item(3));
    EXPECT_EQ(doc.documentElement().childNodes().length(), 2u);
}

TEST(XmlDocumentTest, BlankTextIsKeptWhereSpaceIsPreservedAndInLeafElements) {
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML("<r><pw>   </pw><k xml:space=\"preserve\"> <a/> </k></r>"));
    EXPECT_EQ(doc.selectSingleNode("//pw").text(), "   ");
    EXPECT_EQ(doc.selectSingleNode("//k").childNodes().length(), 3u);
}

TEST(XmlDocumentTest, TextWriteReplacesContentWithOneTextNode) {
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML(kSample));
    XmlNode device = doc.selectSingleNode("//device");
    XmlNode inner = doc.selectNodes("//CamName").item(1);
    ASSERT_TRUE(device.setText("a < b & \"c\""));
    EXPECT_EQ(device.text(), "a < b & \"c\"");
    ASSERT_EQ(device.childNodes().length(), 1u);
    EXPECT_FALSE(device.childNodes().item(0).isElement());
    // A handle to a replaced child stays usable until the next load.
    EXPECT_EQ(inner.text(), "Inner");
    XmlDocument again;
    ASSERT_TRUE(again.loadXML(doc.xml()));
    EXPECT_EQ(again.selectSingleNode("//device").text(), "a < b & \"c\"");
    EXPECT_FALSE(XmlNode().setText("x"));
}

TEST(XmlDocumentTest, TextThatXmlCannotHoldIsReplacedSoTheFileLoadsAgain) {
    ConfigFolder folder;
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML("<r><v/></r>"));
    ASSERT_TRUE(
        doc.selectSingleNode("//v").setText(std::string("a\x01"
                                                        "b\xff"
                                                        "c\0d",
                                                        7)));
    ASSERT_TRUE(doc.save(folder.Path("v.xml")));
    XmlDocument again;
    ASSERT_TRUE(again.load(folder.Path("v.xml")));
    EXPECT_EQ(again.selectSingleNode("//v").text(),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD"
              "c\xEF\xBF\xBD"
              "d");
}

TEST(XmlDocumentTest, CreateAppendRemoveAndNavigate) {
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML(kSample));
    XmlNode root = doc.documentElement();
    XmlNode entry = doc.createElement("device");
    XmlNode chNo = doc.createElement("ChNo");
    ASSERT_TRUE(entry && chNo);
    EXPECT_FALSE(entry.parentNode());
    EXPECT_EQ(doc.selectNodes("//device").length(), 2u);  // not yet in the tree
    ASSERT_TRUE(chNo.setText("3"));
    ASSERT_TRUE(entry.appendChild(chNo));
    ASSERT_TRUE(root.appendChild(entry));
    EXPECT_EQ(doc.selectNodes("//device").item(2), entry);
    EXPECT_EQ(chNo.parentNode(), entry);
    EXPECT_EQ(entry.parentNode(), root);
    EXPECT_TRUE(root.parentNode());  // the document node
    EXPECT_EQ(root.parentNode().baseName(), "");

    XmlNode first = doc.selectSingleNode("//device");
    ASSERT_TRUE(root.removeChild(first));
    EXPECT_FALSE(first.parentNode());
    EXPECT_EQ(first.childNodes().item(0).text(), "1");  // detached, still readable
    EXPECT_EQ(Texts(doc.selectNodes("//ChNo")), (std::vector<std::string>{"2", "3"}));
    EXPECT_FALSE(root.removeChild(first));  // no longer its child
    ASSERT_TRUE(root.appendChild(first));   // a removed node can come back
    EXPECT_EQ(Texts(doc.selectNodes("//ChNo")), (std::vector<std::string>{"2", "3", "1"}));
}

TEST(XmlDocumentTest, AppendRefusesCyclesOtherDocumentsAndASecondRoot) {
    XmlDocument doc;
    XmlDocument other;
    ASSERT_TRUE(doc.loadXML(kSample));
    ASSERT_TRUE(other.loadXML("<x/>"));
    XmlNode root = doc.documentElement();
    XmlNode device = doc.selectSingleNode("//device");
    EXPECT_FALSE(device.appendChild(root));
    EXPECT_FALSE(device.appendChild(device));
    EXPECT_FALSE(device.appendChild(other.documentElement()));
    EXPECT_FALSE(root.parentNode().appendChild(doc.createElement("second")));
    EXPECT_FALSE(device.appendChild(XmlNode()));
    EXPECT_FALSE(doc.createElement("not a name"));
    EXPECT_FALSE(doc.createElement(""));
}

TEST(XmlDocumentTest, BaseNameDropsThePrefixAndQueriesUseTheWrittenName) {
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML("<r xmlns:z=\"urn:z\"><z:WebPort>1</z:WebPort><!--c--><?pi x?></r>"));
    XmlNodeList children = doc.documentElement().childNodes();
    ASSERT_EQ(children.length(), 3u);
    EXPECT_EQ(children.item(0).baseName(), "WebPort");
    EXPECT_EQ(children.item(1).baseName(), "");
    EXPECT_EQ(children.item(2).baseName(), "");
    EXPECT_FALSE(doc.selectSingleNode("//WebPort"));
    EXPECT_EQ(doc.selectSingleNode("//z:WebPort").text(), "1");
}

TEST(XmlDocumentTest, SaveWritesTheWholeDocumentOwnerOnlyAndRefusesAnEmptyOne) {
    ConfigFolder folder;
    const std::string path = folder.Path("out.xml");
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML(kSample));
    ASSERT_TRUE(doc.save(path));
    EXPECT_EQ(test::FileMode(path), 0600u);
    XmlDocument again;
    ASSERT_TRUE(again.load(path));
    EXPECT_EQ(Texts(again.selectNodes("//CamName")), Texts(doc.selectNodes("//CamName")));

    XmlDocument empty;
    EXPECT_FALSE(empty.save(path));
    EXPECT_TRUE(again.load(path));  // the old file is still there
    EXPECT_FALSE(doc.save(folder.Path("no/such/folder/out.xml")));
}

struct EncodingCase {
    const char* name;
    const char* file;
    const char* encoding;
    const char* oldText;
    const char* newText;
};

class EncodingRoundTrip : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingRoundTrip, ReadsInTheDeclaredEncodingAndWritesItBack) {
    const EncodingCase& c = GetParam();
    ConfigFolder folder;
    const std::string path = folder.Path("device.xml");
    WriteFile(path, ReadFile(test::TestData(c.file)));
    XmlDocument doc;
    ASSERT_TRUE(doc.load(path));
    EXPECT_EQ(doc.encoding(), c.encoding);
    XmlNode name = doc.selectSingleNode("//CamName");
    EXPECT_EQ(name.text(), c.oldText);
    ASSERT_TRUE(name.setText(c.newText));
    ASSERT_TRUE(doc.save(path));

    std::string bytes = ReadFile(path);
    EXPECT_NE(bytes.find(std::string("encoding=\"") + c.encoding + "\""), std::string::npos)
        << bytes;
    XmlDocument again;
    ASSERT_TRUE(again.load(path));
    EXPECT_EQ(again.encoding(), c.encoding);
    EXPECT_EQ(again.selectSingleNode("//CamName").text(), c.newText);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, EncodingRoundTrip,
    ::testing::Values(
        EncodingCase{"EucKr", "euc-kr.xml", "EUC-KR", "정문 카메라", "후문 카메라"},
        EncodingCase{"Latin1", "iso-8859-1.xml", "ISO-8859-1", "Café Müller", "Zoë Ångström"},
        // Korean has no form in ISO-8859-1: written as character references, read back whole.
        EncodingCase{"KoreanInLatin1", "iso-8859-1.xml", "ISO-8859-1", "Café Müller",
                     "주차장 Café"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(XmlDocumentTest, SingleByteEncodingIsWrittenAsSuchNotAsUtf8) {
    ConfigFolder folder;
    const std::string path = folder.Path("device.xml");
    WriteFile(path, ReadFile(test::TestData("iso-8859-1.xml")));
    XmlDocument doc;
    ASSERT_TRUE(doc.load(path));
    ASSERT_TRUE(doc.selectSingleNode("//CamName").setText("é"));
    ASSERT_TRUE(doc.save(path));
    std::string bytes = ReadFile(path);
    EXPECT_NE(bytes.find("<CamName>\xE9</CamName>"), std::string::npos) << bytes;
}

TEST(XmlDocumentTest, Utf8RoundTripAndUndeclaredEncodingStaysUtf8) {
    ConfigFolder folder;
    const std::string path = folder.Path("system.xml");
    WriteFile(path, "<system><DDNSName>카메라 é</DDNSName></system>");
    XmlDocument doc;
    ASSERT_TRUE(doc.load(path));
    EXPECT_EQ(doc.encoding(), "");
    EXPECT_EQ(doc.selectSingleNode("//DDNSName").text(), "카메라 é");
    ASSERT_TRUE(doc.selectSingleNode("//DDNSName").setText("이름 ñ"));
    ASSERT_TRUE(doc.save(path));
    EXPECT_NE(ReadFile(path).find("이름 ñ"), std::string::npos);
}

TEST(XmlDocumentTest, IndentStylesheetReindentsIntoTheDocumentItself) {
    XmlDocument doc;
    ASSERT_TRUE(
        doc.loadXML("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                    "<system><WebPort>8080</WebPort><a><b>x</b></a><c/></system>"));
    XmlDocument xsl;
    ASSERT_TRUE(xsl.loadXML(test::IndentXsl()));
    ASSERT_TRUE(doc.transformNodeToObject(xsl, doc));
    EXPECT_EQ(doc.encoding(), "ISO-8859-1");
    EXPECT_EQ(doc.xml(),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
              "<system>\n"
              "  <WebPort>8080</WebPort>\n"
              "  <a>\n"
              "    <b>x</b>\n"
              "  </a>\n"
              "  <c/>\n"
              "</system>\n");
}

TEST(XmlDocumentTest, FailedTransformationLeavesTheTargetAlone) {
    XmlDocument doc;
    ASSERT_TRUE(doc.loadXML(kSample));
    const std::string before = doc.xml();
    XmlDocument notXsl;
    ASSERT_TRUE(notXsl.loadXML("<html/>"));
    XmlDocument empty;
    XmlDocument terminates;
    ASSERT_TRUE(terminates.loadXML(
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:template match=\"/\"><xsl:message terminate=\"yes\">stop</xsl:message></xsl:template>"
        "</xsl:stylesheet>"));
    for (XmlDocument* style : {&notXsl, &empty, &terminates}) {
        EXPECT_FALSE(doc.transformNodeToObject(*style, doc));
        EXPECT_EQ(doc.xml(), before);
    }
    XmlDocument xsl;
    ASSERT_TRUE(xsl.loadXML(test::IndentXsl()));
    EXPECT_FALSE(empty.transformNodeToObject(xsl, doc));
    EXPECT_EQ(doc.xml(), before);
}

}  // namespace
}  // namespace zeb::config

namespace zeb::config {
namespace {

TEST(XmlDocumentTest, AFailedLoadSaysWhyAndASuccessfulOneClearsTheReason) {
    test::ConfigFolder folder;
    struct Case {
        const char* name;
        std::string content;  // written unless null-named file
        const char* reason;
    } cases[] = {
        {"empty", "", "empty"},
        {"truncated", "<?xml version=\"1.0\"?>\n<devices><device><ChNo>1</Ch",
         "not well-formed XML"},
        {"binary", std::string("\x00\x01\xfe\xff<a>", 7), "not well-formed XML"},
        {"doctype", "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
         "carries a DOCTYPE"},
        {"nested", std::string(3000, '<') + "a>", "not well-formed XML"},
        {"too big", "<a>" + std::string(kMaxConfigFileBytes, ' ') + "</a>", "larger than 4 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folder.Write("file.xml", c.content);
        XmlDocument doc;
        EXPECT_FALSE(doc.load(folder.Path("file.xml")));
        EXPECT_STREQ(doc.loadError(), c.reason);
        EXPECT_EQ(LoadFailureLine("file.xml", doc),
                  std::string("file.xml does not load: ") + c.reason + ".");
        EXPECT_TRUE(doc.loadXML("<a/>"));
        EXPECT_STREQ(doc.loadError(), "");
    }
    XmlDocument doc;
    EXPECT_FALSE(doc.load(folder.Path("none.xml")));
    EXPECT_STREQ(doc.loadError(), "missing");
    EXPECT_FALSE(doc.load(folder.base()));
    EXPECT_STREQ(doc.loadError(), "not a regular file");
}

}  // namespace
}  // namespace zeb::config
