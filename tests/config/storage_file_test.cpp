// storage.xml through its owner: the drive entries by name, the rewrite of the
// entries, and the storage command's writes by position.
#include "config/storage_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_test_util.h"

namespace {

using zeb::config::StorageEntry;
using zeb::config::StorageFile;
using zeb::test::ConfigFolder;
using V = std::vector<std::string>;

std::string Storages(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<storages>" + body + "</storages>\n";
}

std::string Drive(const std::string& name, const std::string& en) {
    return "<storage><DrvName>" + name + "</DrvName><DrvEn>" + en +
           "</DrvEn><DrvRes>7</DrvRes><DrvDesc>x</DrvDesc></storage>";
}

struct StorageFileTest : ::testing::Test {
    void Load(const std::string& body) {
        ASSERT_TRUE(LoadText(folder, "storage.xml", Storages(body), file));
    }
    V Saved() { return SavedShapes(folder, "storage.xml", file, "//storage"); }

    ConfigFolder folder;
    StorageFile file;
};

struct ReadCase {
    const char* name;
    std::string body;
    std::size_t count;
    bool anyEnabled;
    std::string letters;
};

TEST_F(StorageFileTest, EntriesAreReadByName) {
    const ReadCase cases[] = {
        {"NoEntry", "<other/>", 0, false, ""},
        {"NoneEnabled", Drive("C", "0") + Drive("D", "0"), 2, false, ""},
        {"InDocumentOrder", Drive("E", "1") + Drive("C", "0") + Drive("D", "1"), 3, true, "ED"},
        {"EnabledOnlyForExactlyOne", Drive("C", " 1") + Drive("D", "01"), 2, false, ""},
        {"LowerCaseLetter", Drive("d", "1"), 1, true, "D"},
        {"NameThatIsNoLetter", Drive("DE", "1") + Drive("1", "1") + Drive("", "1"), 3, true, ""},
        {"EnableBeforeTheName", "<storage><DrvEn>1</DrvEn><DrvName>C</DrvName></storage>", 1, true,
         ""},
        {"EveryEnableAfterTheName",
         "<storage><DrvName>C</DrvName><DrvEn>1</DrvEn><DrvEn>1</DrvEn></storage>", 1, true, "CC"},
        {"NameDoesNotCarryOver", Drive("C", "0") + "<storage><DrvEn>1</DrvEn></storage>", 2, true,
         ""},
        {"EntriesAnywhere", "<g>" + Drive("F", "1") + "</g>", 1, true, "F"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.body);
        EXPECT_EQ(file.EntryCount(), c.count);
        EXPECT_EQ(file.AnyDriveEnabled(), c.anyEnabled);
        EXPECT_EQ(file.EnabledDriveLetters(), c.letters);
    }
}

TEST_F(StorageFileTest, EntriesAreRewrittenInFileOrder) {
    Load("<g>" + Drive("C", "1") + "</g>" + Drive("D", "0"));
    file.RemoveAll();
    EXPECT_EQ(file.EntryCount(), 0u);
    ASSERT_TRUE(file.Append(StorageEntry{'C', true, 120, "System & <data>"}));
    ASSERT_TRUE(file.Append(StorageEntry{'E', false, 0, ""}));
    EXPECT_EQ(Saved(), (V{"DrvName=C,DrvEn=1,DrvRes=120,DrvDesc=System & <data>",
                          "DrvName=E,DrvEn=0,DrvRes=0,DrvDesc="}));
    EXPECT_NE(folder.Read("storage.xml").find("<g/>"), std::string::npos);

    StorageFile unloaded;
    EXPECT_FALSE(unloaded.Append(StorageEntry{'C', true, 1, ""}));
}

struct DrivesCase {
    const char* name;
    std::string body;
    std::string names, enables;
    V saved;
    V enabled;
};

TEST_F(StorageFileTest, SetDrivesWritesTheFirstTwoChildrenByPosition) {
    const DrivesCase cases[] = {
        {"EveryEntry",
         Drive("C", "0") + Drive("D", "0"),
         "CD",
         "01",
         {"DrvName=C,DrvEn=0,DrvRes=7,DrvDesc=x", "DrvName=D,DrvEn=1,DrvRes=7,DrvDesc=x"},
         {"D"}},
        {"ShorterTextsLeaveTheRest",
         Drive("C", "1") + Drive("D", "1") + Drive("E", "0"),
         "XY",
         "0",
         {"DrvName=X,DrvEn=0,DrvRes=7,DrvDesc=x", "DrvName=Y,DrvEn=1,DrvRes=7,DrvDesc=x",
          "DrvName=E,DrvEn=0,DrvRes=7,DrvDesc=x"},
         {}},
        {"LongerTextsAreCut",
         Drive("C", "0"),
         "CDE",
         "111",
         {"DrvName=C,DrvEn=1,DrvRes=7,DrvDesc=x"},
         {"C"}},
        {"PositionsNotNames",
         "<storage><a>p</a><b>q</b><c/></storage>",
         "Z",
         "1",
         {"a=Z,b=1,c="},
         {"Z"}},
        {"EnabledEntryWithoutAName",
         "<storage><!--n--><b/></storage>",
         "Z",
         "1",
         {"#=n,b=1"},
         {"n"}},
        {"NoChildren", "<storage/>", "Z", "1", {""}, {""}},
        {"EmptyTexts", Drive("C", "1"), "", "", {"DrvName=C,DrvEn=1,DrvRes=7,DrvDesc=x"}, {}},
    };
    for (const DrivesCase& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.body);
        EXPECT_EQ(file.SetDrives(c.names, c.enables), c.enabled);
        EXPECT_EQ(Saved(), c.saved);
    }
}

}  // namespace
