// device.xml through its owner: the loader's reading of entries, add, modify by
// position after "ChNo", delete by channel.
#include "config/device_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_test_util.h"

namespace {

using zeb::config::DeviceEdit;
using zeb::config::DeviceEntry;
using zeb::config::DeviceFile;
using zeb::test::ConfigFolder;
using V = std::vector<std::string>;

std::string Devices(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<devices>" + body + "</devices>\n";
}

// A device element as the recorder writes it, with "x<n>" texts after ChNo.
std::string Recorded(int chNo, const std::string& name = "cam") {
    return "<device><ChNo>" + std::to_string(chNo) + "</ChNo><CamName>" + name +
           "</CamName><CamAddr>10.0.0.1</CamAddr><CamMacAddress>00:00:00:00:00:00</CamMacAddress>"
           "<CamPort>80</CamPort><CamDesc>door</CamDesc><CamManufacture>ZEB</CamManufacture>"
           "<CamModel>ZN-D355</CamModel><CamVideoType>ST_MPEG4</CamVideoType>"
           "<CamProtocol>TRANSFER_HTTP</CamProtocol><UserID>root</UserID><UserPW>pw</UserPW>"
           "</device>";
}
const std::string kRecordedShape =
    "ChNo=1,CamName=cam,CamAddr=10.0.0.1,CamMacAddress=00:00:00:00:00:00,CamPort=80,"
    "CamDesc=door,CamManufacture=ZEB,CamModel=ZN-D355,CamVideoType=ST_MPEG4,"
    "CamProtocol=TRANSFER_HTTP,UserID=root,UserPW=pw";

// The set fields of an entry as "Name=value" joined by ",".
std::string Describe(const DeviceEntry& e) {
    std::string out;
    auto add = [&out](const char* name, const auto& value) {
        zeb::test::DescribeField(out, name, value);
    };
    add("ChNo", e.chNo);
    add("CamName", e.camName);
    add("CamAddr", e.camAddr);
    add("CamMacAddress", e.camMacAddress);
    add("CamPort", e.camPort);
    add("CamDesc", e.camDesc);
    add("CamManufacture", e.camManufacture);
    add("CamModel", e.camModel);
    add("CamVideoType", e.camVideoType);
    add("CamProtocol", e.camProtocol);
    add("UserID", e.userID);
    add("UserPW", e.userPW);
    return out;
}

V Described(const std::vector<DeviceEntry>& entries) {
    V out;
    for (const DeviceEntry& e : entries) out.push_back(Describe(e));
    return out;
}

struct DeviceFileTest : ::testing::Test {
    void Load(const std::string& body) {
        ASSERT_TRUE(LoadText(folder, "device.xml", Devices(body), file));
    }
    V Saved() { return SavedShapes(folder, "device.xml", file, "//device"); }

    ConfigFolder folder;
    DeviceFile file;
};

struct ReadCase {
    const char* name;
    std::string body;
    V entries;
};

TEST_F(DeviceFileTest, ReadGivesTheEntriesAsTheLoaderAppliesThem) {
    const ReadCase cases[] = {
        {"RecorderEntry", Recorded(1), {kRecordedShape}},
        {"NoDevice", "<other><ChNo>1</ChNo></other>", {}},
        {"EmptyDevice", "<device/>", {""}},
        {"TwoEntries",
         "<device><ChNo>2</ChNo><UserPW>a</UserPW></device><device><ChNo>9</ChNo></device>",
         {"ChNo=2,UserPW=a", "ChNo=9"}},
        {"ValuesBeforeChNoBelongToTheChannelBefore",
         "<device><CamName>a</CamName><ChNo>3</ChNo><CamAddr>h</CamAddr></device>",
         {"CamName=a", "ChNo=3,CamAddr=h"}},
        {"SecondChNoInOneElement",
         "<device><ChNo>1</ChNo><UserID>u</UserID><ChNo>4</ChNo>"
         "<UserID>v</UserID></device>",
         {"ChNo=1,UserID=u", "ChNo=4,UserID=v"}},
        {"RepeatedChildStartsAnEntryWithoutChNo",
         "<device><ChNo>1</ChNo><CamManufacture>ZEB</CamManufacture>"
         "<CamManufacture>Other</CamManufacture><CamPort>1</CamPort></device>",
         {"ChNo=1,CamManufacture=ZEB", "CamPort=1,CamManufacture=Other"}},
        {"OtherNodesAreSkipped",
         "<device><!--c--><ChNo>5</ChNo>text<Extra>e</Extra><cam:CamName "
         "xmlns:cam=\"urn:x\">n</cam:CamName></device>",
         {"ChNo=5,CamName=n"}},
        {"NumbersAreDecimal",
         "<device><ChNo> 7x</ChNo><CamPort>abc</CamPort></device>",
         {"ChNo=7,CamPort=0"}},
        {"EntriesAnywhere", "<group><device><ChNo>6</ChNo></device></group>", {"ChNo=6"}},
        {"TextOfDescendants",
         "<device><ChNo>1</ChNo><CamDesc>a<b>c</b></CamDesc></device>",
         {"ChNo=1,CamDesc=ac"}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.body);
        EXPECT_EQ(Described(file.Read()), c.entries);
    }
}

TEST_F(DeviceFileTest, AnUnloadedFileHasNoEntriesAndTakesNone) {
    EXPECT_TRUE(file.Read().empty());
    DeviceEntry e;
    e.chNo = 1;
    EXPECT_FALSE(file.Add(e));
    EXPECT_FALSE(file.Load(folder.Path("device.xml")));
    EXPECT_TRUE(file.Read().empty());
}

TEST_F(DeviceFileTest, AddWritesTheTwelveChildrenInFileOrder) {
    Load(Recorded(1));
    DeviceEntry e;
    e.chNo = 7;
    e.camName = "New";
    e.camAddr = "h";
    e.camPort = 554;
    e.camManufacture = "ZEB";
    e.userPW = "s3cret";
    ASSERT_TRUE(file.Add(e));
    const V saved = Saved();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0], kRecordedShape);
    EXPECT_EQ(saved[1],
              "ChNo=7,CamName=New,CamAddr=h,CamMacAddress=,CamPort=554,CamDesc=,"
              "CamManufacture=ZEB,CamModel=,CamVideoType=,CamProtocol=,UserID=,UserPW=s3cret");
    EXPECT_EQ(Described(file.Read())[1],
              "ChNo=7,CamName=New,CamAddr=h,CamMacAddress=,CamPort=554,CamDesc=,"
              "CamManufacture=ZEB,CamModel=,CamVideoType=,CamProtocol=,UserID=,UserPW=s3cret");
}

struct ModifyCase {
    const char* name;
    std::string body;
    int chNo;
    DeviceEdit edit;
    V saved;
    std::string stored;
};

TEST_F(DeviceFileTest, ModifyWritesByPositionAfterChNo) {
    DeviceEntry change;
    change.camName = "N";
    change.camAddr = "A";
    change.camPort = 81;
    change.camDesc = "D";
    change.camModel = "M";
    change.userID = "I";
    change.userPW = "P";
    const std::string changed =
        "ChNo=1,CamName=N,CamAddr=A,CamMacAddress=00:00:00:00:00:00,CamPort=81,CamDesc=D,"
        "CamManufacture=ZEB,CamModel=M,CamVideoType=ST_MPEG4,CamProtocol=TRANSFER_HTTP,"
        "UserID=I,UserPW=P";
    const std::string storedChanged = changed.substr(7);  // without "ChNo=1,"
    const std::string kept = kRecordedShape;
    const ModifyCase cases[] = {
        {"RecorderEntry", Recorded(1), 1, DeviceEdit::kDone, {changed}, storedChanged},
        {"NoEntryOfTheChannel", Recorded(1), 2, DeviceEdit::kNoEntry, {kept}, ""},
        {"OnlyTheFirstEntryOfTheChannel",
         Recorded(1) + Recorded(1),
         1,
         DeviceEdit::kDone,
         {changed, kept},
         storedChanged},
        {"ChildrenBeforeChNoDoNotCount",
         "<device><X>x</X>" + Recorded(1).substr(8),
         1,
         DeviceEdit::kDone,
         {"X=x," + changed},
         storedChanged},
        {"PositionsNotNames",
         "<device><ChNo>1</ChNo><a/><b/><c/><d/><e/><f/><g/><h/><i/><j/><k/></device>",
         1,
         DeviceEdit::kDone,
         {"ChNo=1,a=N,b=A,c=,d=81,e=D,f=,g=M,h=,i=,j=I,k=P"},
         ""},
        {"ShortEntryIsLeft",
         "<device><ChNo>1</ChNo><a/><b/><c/><d/><e/><f/><g/><h/><i/><j/></device>",
         1,
         DeviceEdit::kTooShort,
         {"ChNo=1,a=,b=,c=,d=,e=,f=,g=,h=,i=,j="},
         ""},
        {"WriteStopsAtAChildThatIsNoElement",
         "<device><ChNo>1</ChNo><a/><!--b--><c/><d/><e/><f/><g/><h/><i/><j/><k/></device>",
         1,
         DeviceEdit::kWriteFailed,
         {"ChNo=1,a=N,#=b,c=,d=,e=,f=,g=,h=,i=,j=,k="},
         ""},
    };
    for (const ModifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.body);
        DeviceEntry stored;
        EXPECT_EQ(file.Modify(c.chNo, change, stored), c.edit);
        EXPECT_EQ(Describe(stored), c.stored);
        EXPECT_EQ(Saved(), c.saved);
    }
}

TEST_F(DeviceFileTest, ModifyWritesOnlyTheSetFields) {
    Load(Recorded(1));
    DeviceEntry stored;
    DeviceEntry change;
    change.camName = "only";
    ASSERT_EQ(file.Modify(1, change, stored), DeviceEdit::kDone);
    EXPECT_EQ(Saved(), V{"ChNo=1,CamName=only" + kRecordedShape.substr(18)});
}

TEST_F(DeviceFileTest, DeleteRemovesEveryEntryWhoseFirstChNoIsTheChannel) {
    Load(Recorded(5, "a") + Recorded(2) + "<device><UserID>u</UserID></device>" + "<group>" +
         Recorded(5, "b") + "</group>" + "<device><ChNo>3</ChNo><ChNo>5</ChNo></device>");
    file.Delete(5);
    EXPECT_EQ(Described(file.Read()),
              (V{"ChNo=2,CamName=cam,CamAddr=10.0.0.1,CamMacAddress=00:00:00:00:00:00,"
                 "CamPort=80,CamDesc=door,CamManufacture=ZEB,CamModel=ZN-D355,"
                 "CamVideoType=ST_MPEG4,CamProtocol=TRANSFER_HTTP,UserID=root,UserPW=pw",
                 "UserID=u", "ChNo=3", "ChNo=5"}));
    file.Delete(9);
    EXPECT_EQ(file.Read().size(), 4u);
}

TEST_F(DeviceFileTest, CredentialsInAnAddressMoveIntoTheUserFields) {
    const ReadCase cases[] = {
        {"EmptyFieldsTakeThem",
         "<device><ChNo>1</ChNo><CamAddr>rtsp://admin:S3cret@cam:554/x</CamAddr>"
         "<UserID></UserID><UserPW></UserPW></device>",
         {"ChNo=1,CamAddr=rtsp://cam:554/x,UserID=admin,UserPW=S3cret"}},
        {"ExplicitFieldsWin",
         "<device><ChNo>2</ChNo><CamAddr>rtsp://admin:S3cret@cam/x</CamAddr>"
         "<UserID>viewer</UserID><UserPW>v</UserPW></device>",
         {"ChNo=2,CamAddr=rtsp://cam/x,UserID=viewer,UserPW=v"}},
        {"MissingFieldsAreAppended",
         "<device><ChNo>3</ChNo><CamAddr>http://u:p%26q@cam/v.mjpg</CamAddr></device>",
         {"ChNo=3,CamAddr=http://cam/v.mjpg,UserID=u,UserPW=p&q"}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.body + Recorded(9));
        bool ok = false;
        EXPECT_EQ(file.MoveAddressCredentials(ok), 1);
        EXPECT_TRUE(ok);
        V expected = c.entries;
        expected.push_back(Described(std::vector<DeviceEntry>{file.Read().back()})[0]);
        EXPECT_EQ(Described(file.Read()), expected);
        EXPECT_EQ(Saved(), expected);
        // Done once: the file now holds no address with credentials.
        EXPECT_EQ(file.MoveAddressCredentials(ok), 0);
    }
}

}  // namespace
