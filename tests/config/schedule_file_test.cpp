// schedule.xml through its owner: week plans by position, add, rename, the day
// strings of the schedule command, delete by channel.
#include "config/schedule_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_test_util.h"

namespace {

using zeb::config::ScheduleEntry;
using zeb::config::ScheduleFile;
using zeb::test::ConfigFolder;
using V = std::vector<std::string>;
using Days = std::array<std::string, zeb::config::kScheduleDays>;

std::string Schedules(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<schedules>" + body + "</schedules>\n";
}

// A schedule element as the recorder writes it; day d holds "<tag><d>".
std::string Recorded(int chNo, const std::string& tag = "d") {
    std::string s = "<schedule><ChNo>" + std::to_string(chNo) + "</ChNo><CamName>cam" +
                    std::to_string(chNo) + "</CamName>";
    int d = 0;
    for (const char* day : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"})
        s += std::string("<") + day + ">" + tag + std::to_string(d++) + "</" + day + ">";
    return s + "</schedule>";
}

std::string Describe(const ScheduleEntry& e) {
    std::string out = std::to_string(e.chNo) + ":" + e.camName;
    for (const std::string& day : e.days) out += "," + day;
    return out;
}

struct ScheduleFileTest : ::testing::Test {
    void Load(const std::string& body) {
        ASSERT_TRUE(LoadText(folder, "schedule.xml", Schedules(body), file));
    }
    V Entries() {
        V out;
        for (const ScheduleEntry& e : file.Entries()) out.push_back(Describe(e));
        return out;
    }
    V Saved() { return SavedShapes(folder, "schedule.xml", file, "//schedule"); }

    ConfigFolder folder;
    ScheduleFile file;
};

struct EntriesCase {
    const char* name;
    std::string body;
    V entries;
};

TEST_F(ScheduleFileTest, EntriesReadTheDaysByPosition) {
    const EntriesCase cases[] = {
        {"Recorded",
         Recorded(3) + Recorded(1),
         {"3:cam3,d0,d1,d2,d3,d4,d5,d6", "1:cam1,d0,d1,d2,d3,d4,d5,d6"}},
        {"NoSchedule", "<other/>", {}},
        {"FewerThanNineChildren",
         "<schedule><ChNo>1</ChNo><a/><b/><c/><d/><e/><f/><g/></schedule>",
         {}},
        {"DaysByPositionNotName",
         "<schedule><ChNo>2</ChNo><CamName>n</CamName><Sat>x</Sat><a>y</a><b/><c/><d/><e/>"
         "<f>z</f></schedule>",
         {"2:n,x,y,,,,,z"}},
        {"PositionsCountFromTheFirstChild",
         "<schedule><X>0</X><ChNo>4</ChNo><n>cam</n><a>1</a><b/><c/><d/><e/><f/></schedule>",
         {"4:cam,cam,1,,,,,"}},
        {"EveryChNoGivesAnEntry",
         "<schedule><ChNo>1</ChNo><CamName>n</CamName><a/><b/><c/><d/><e/><f/><g/>"
         "<ChNo>9</ChNo></schedule>",
         {"1:n,,,,,,,", "9:,,,,,,,"}},
        {"ChNoIsDecimal",
         "<schedule><ChNo>x</ChNo><a/><b/><c/><d/><e/><f/><g/><h/></schedule>",
         {"0:,,,,,,,"}},
    };
    for (const EntriesCase& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.body);
        EXPECT_EQ(Entries(), c.entries);
    }
}

TEST_F(ScheduleFileTest, AddWritesChNoCamNameAndTheSevenDays) {
    Load(Recorded(1));
    ScheduleEntry e{7, "New", {}};
    e.days.fill("111");
    ASSERT_TRUE(file.Add(e));
    EXPECT_EQ(Saved(), (V{"ChNo=1,CamName=cam1,Sun=d0,Mon=d1,Tue=d2,Wed=d3,Thu=d4,Fri=d5,Sat=d6",
                          "ChNo=7,CamName=New,Sun=111,Mon=111,Tue=111,Wed=111,Thu=111,Fri=111,"
                          "Sat=111"}));
    ScheduleFile unloaded;
    EXPECT_FALSE(unloaded.Add(e));
}

struct RenameCase {
    const char* name;
    std::string body;
    bool written;
    V saved;
};

TEST_F(ScheduleFileTest, RenameWritesTheChildAfterChNoOfTheFirstEntry) {
    const RenameCase cases[] = {
        {"FirstOfTheChannel",
         "<schedule><ChNo>2</ChNo><CamName>a</CamName></schedule>"
         "<schedule><ChNo>2</ChNo><CamName>b</CamName></schedule>",
         true,
         {"ChNo=2,CamName=new", "ChNo=2,CamName=b"}},
        {"ByPosition",
         "<schedule><X/><ChNo>2</ChNo><Sun>s</Sun></schedule>",
         true,
         {"X=,ChNo=2,Sun=new"}},
        {"NoChildAfterChNo", "<schedule><ChNo>2</ChNo></schedule>", true, {"ChNo=2"}},
        {"NoEntry",
         "<schedule><ChNo>3</ChNo><CamName>a</CamName></schedule>",
         true,
         {"ChNo=3,CamName=a"}},
        {"ChildIsNoElement", "<schedule><ChNo>2</ChNo><!--c--></schedule>", false, {"ChNo=2,#=c"}},
    };
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.body);
        EXPECT_EQ(file.RenameCamera(2, "new"), c.written);
        EXPECT_EQ(Saved(), c.saved);
    }
}

struct DaysCase {
    const char* name;
    int chNo;
    std::string body;
    V saved;
};

TEST_F(ScheduleFileTest, SetDaysSelectsByChannelOrByPosition) {
    const Days days = {"S", "", "T", "", "", "", "A"};
    const std::string kept1 =
        "ChNo=1,CamName=cam1,Sun=d0,Mon=d1,Tue=d2,Wed=d3,Thu=d4,Fri=d5,Sat=d6";
    const std::string set1 = "ChNo=1,CamName=cam1,Sun=S,Mon=d1,Tue=T,Wed=d3,Thu=d4,Fri=d5,Sat=A";
    const std::string kept3 =
        "ChNo=3,CamName=cam3,Sun=d0,Mon=d1,Tue=d2,Wed=d3,Thu=d4,Fri=d5,Sat=d6";
    const std::string set3 = "ChNo=3,CamName=cam3,Sun=S,Mon=d1,Tue=T,Wed=d3,Thu=d4,Fri=d5,Sat=A";
    const std::string set2 = "ChNo=2,CamName=cam2,Sun=S,Mon=d1,Tue=T,Wed=d3,Thu=d4,Fri=d5,Sat=A";
    const DaysCase cases[] = {
        {"OneChannel", 3, Recorded(1) + Recorded(3), {kept1, set3}},
        {"ZeroSelectsEachAtItsPosition",
         0,
         Recorded(1) + Recorded(3) + Recorded(2),
         {set1, kept3, "ChNo=2,CamName=cam2,Sun=d0,Mon=d1,Tue=d2,Wed=d3,Thu=d4,Fri=d5,Sat=d6"}},
        {"ZeroSelectsAChNoOfZero",
         0,
         "<schedule><ChNo>0</ChNo><n/><a/><b/><c/></schedule>",
         {"ChNo=0,n=,a=S,b=,c=T"}},
        {"DaysFollowTheChildAfterChNo",
         2,
         "<schedule><X/>" + Recorded(2).substr(10),
         {"X=," + set2}},
        {"EveryChNoOfTheEntry",
         5,
         "<schedule><ChNo>5</ChNo><n/><a/><ChNo>5</ChNo><m/><b/></schedule>",
         {"ChNo=5,n=,a=S,ChNo=5,m=T,b=S"}},
        {"NoEntry", 4, Recorded(1), {kept1}},
    };
    for (const DaysCase& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.body);
        file.SetDays(c.chNo, days);
        EXPECT_EQ(Saved(), c.saved);
    }
}

TEST_F(ScheduleFileTest, DeleteRemovesEveryEntryWhoseFirstChNoIsTheChannel) {
    Load(Recorded(5) + Recorded(2) + "<g>" + Recorded(5) + "</g>" +
         "<schedule><ChNo>3</ChNo><ChNo>5</ChNo></schedule><schedule/>");
    file.Delete(5);
    EXPECT_EQ(Saved(), (V{"ChNo=2,CamName=cam2,Sun=d0,Mon=d1,Tue=d2,Wed=d3,Thu=d4,Fri=d5,Sat=d6",
                          "ChNo=3,ChNo=5", ""}));
}

}  // namespace
