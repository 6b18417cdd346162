// system.xml through its owner: each setting as the first element of its name,
// written one after the other, and the version stamp.
#include "config/system_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_test_util.h"

namespace {

using zeb::config::SystemFile;
using zeb::config::SystemValues;
using zeb::test::ConfigFolder;
using V = std::vector<std::string>;

std::string System(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<system>" + body + "</system>\n";
}

// The set values as "name=value" joined by ",", in the order of SystemValues.
std::string Describe(const SystemValues& v) {
    std::string out;
    auto add = [&out](const char* name, const auto& value) {
        zeb::test::DescribeField(out, name, value);
    };
    add("WebPort", v.webPort);
    add("RemotePort", v.remotePort);
    add("DDNSEn", v.ddnsEn);
    add("DDNSName", v.ddnsName);
    add("DDNSID", v.ddnsId);
    add("DDNSPW", v.ddnsPw);
    add("PreEn", v.preEn);
    add("PreValue", v.preValue);
    add("PostEn", v.postEn);
    add("PostValue", v.postValue);
    add("DiskRecycleEn", v.diskRecycleEn);
    return out;
}

struct SystemFileTest : ::testing::Test {
    void Load(const std::string& body) {
        ASSERT_TRUE(LoadText(folder, "system.xml", System(body), file));
    }
    V Saved() { return SavedShapes(folder, "system.xml", file, "//system"); }

    ConfigFolder folder;
    SystemFile file;
};

struct ReadCase {
    const char* name;
    std::string body;
    std::string values;
};

TEST_F(SystemFileTest, ReadTakesTheFirstElementOfEachName) {
    const ReadCase cases[] = {
        {"Every",
         "<WebPort>8080</WebPort><RemotePort>8554</RemotePort><DDNSEn>1</DDNSEn>"
         "<DDNSName>h</DDNSName><DDNSID>i</DDNSID><DDNSPW>p</DDNSPW><PreEn>1</PreEn>"
         "<PreValue>5</PreValue><PostEn>0</PostEn><PostValue>10</PostValue>"
         "<DiskRecycleEn>1</DiskRecycleEn><VerInfo>v</VerInfo>",
         "WebPort=8080,RemotePort=8554,DDNSEn=1,DDNSName=h,DDNSID=i,DDNSPW=p,PreEn=1,"
         "PreValue=5,PostEn=0,PostValue=10,DiskRecycleEn=1"},
        {"NoneAtAll", "<Other>1</Other>", ""},
        {"MissingElementsAreNotRead", "<WebPort>81</WebPort><DDNSPW/>", "WebPort=81,DDNSPW="},
        {"FirstOfTheName", "<a><WebPort>1</WebPort></a><WebPort>2</WebPort>", "WebPort=1"},
        {"NumbersAreDecimal", "<WebPort> 80x</WebPort><PostValue>x</PostValue>",
         "WebPort=80,PostValue=0"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.body);
        EXPECT_EQ(Describe(file.Read()), c.values);
    }
}

TEST_F(SystemFileTest, WriteSetsOnlyTheGivenValuesAndCreatesNothing) {
    Load(
        "<WebPort>1</WebPort><DDNSName>old</DDNSName><PreEn>0</PreEn><PreEn>0</PreEn>"
        "<VerInfo>v</VerInfo>");
    SystemValues v;
    v.webPort = 8081;
    v.ddnsName = "new & <host>";
    v.preEn = 1;
    v.remotePort = 9;  // no element: not created
    file.Write(v);
    EXPECT_EQ(Saved(), V{"WebPort=8081,DDNSName=new & <host>,PreEn=1,PreEn=0,VerInfo=v"});
}

TEST_F(SystemFileTest, WriteGoesInTheOrderOfTheValues) {
    // The second write finds its element again after the first replaced its parent's text.
    Load("<WebPort><RemotePort>1</RemotePort></WebPort><RemotePort>2</RemotePort>");
    SystemValues v;
    v.webPort = 80;
    v.remotePort = 90;
    file.Write(v);
    EXPECT_EQ(Saved(), V{"WebPort=80,RemotePort=90"});
}

TEST_F(SystemFileTest, StampVersionSetsEveryVerInfoChildOfASystemElement) {
    folder.Write("system.xml",
                 "<root><system><VerInfo>a</VerInfo><x><VerInfo>deep</VerInfo></x>"
                 "<VerInfo>b</VerInfo></system><VerInfo>outside</VerInfo>"
                 "<system><VerInfo>c</VerInfo></system></root>");
    ASSERT_TRUE(file.Load(folder.Path("system.xml")));
    file.StampVersion("v2");
    EXPECT_EQ(Saved(), (V{"VerInfo=v2,x=deep,VerInfo=v2", "VerInfo=v2"}));
    ASSERT_TRUE(file.Save(folder.Path("system.xml")));
    EXPECT_NE(folder.Read("system.xml").find("<VerInfo>outside</VerInfo>"), std::string::npos);
}

TEST_F(SystemFileTest, AnUnloadedFileReadsNothingAndDoesNotSave) {
    EXPECT_EQ(Describe(file.Read()), "");
    SystemValues v;
    v.webPort = 1;
    file.Write(v);
    file.StampVersion("v");
    EXPECT_FALSE(file.Save(folder.Path("system.xml")));
    folder.Write("system.xml", "<system");
    EXPECT_FALSE(file.Load(folder.Path("system.xml")));
}

}  // namespace
