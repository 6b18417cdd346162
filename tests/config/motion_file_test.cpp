// motion.xml through its owner: typed entries, values clamped or left out with a line.
#include "config/motion_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_test_util.h"

namespace {

using zeb::config::MotionEntry;
using zeb::config::MotionFile;
using zeb::test::ConfigFolder;
using V = std::vector<std::string>;

std::string Describe(const MotionEntry& e) {
    std::string out = "ch" + std::to_string(e.chNo) + " on=" + std::to_string(e.settings.bEnabled) +
                      " s=" + std::to_string(e.settings.nSensitivity) +
                      " d=" + std::to_string(e.settings.nMinDurationMs) + " mask=";
    for (const WORD row : e.settings.wMask) out += std::to_string(row) + ",";
    return out;
}

struct Case {
    const char* name;
    std::string body;
    V entries;
    V problems;
};

TEST(MotionFileTest, EntriesAreCheckedAndClamped) {
    const std::string none = "0,0,0,0,0,0,0,0,0,";
    const Case cases[] = {
        {"NothingGiven", "", {}, {}},
        {"OnlyTheChannel",
         "<camera><ChNo>3</ChNo></camera>",
         {"ch3 on=1 s=0 d=-1 mask=" + none},
         {}},
        {"AllValues",
         "<camera><ChNo>1</ChNo><Enabled>0</Enabled><Sensitivity>8</Sensitivity>"
         "<MinDurationMs>1500</MinDurationMs>"
         "<Mask>8000,0000,0000,0000,FFFF,0000,0000,0000,0001</Mask></camera>",
         {"ch1 on=0 s=8 d=1500 mask=32768,0,0,0,65535,0,0,0,1,"},
         {}},
        {"MaskWithBlanksOnly",
         "<camera><ChNo>2</ChNo><Mask> 00010002 0003 0004 0005 0006 0007 0008 0009 "
         "</Mask></camera>",
         {"ch2 on=1 s=0 d=-1 mask=1,2,3,4,5,6,7,8,9,"},
         {}},
        {"OutOfRangeIsClamped",
         "<camera><ChNo>4</ChNo><Sensitivity>12</Sensitivity><MinDurationMs>-5</MinDurationMs>"
         "<Enabled>7</Enabled></camera>",
         {"ch4 on=1 s=10 d=0 mask=" + none},
         {"motion.xml: ChNo 4: Sensitivity 12 out of 1..10; 10 used.",
          "motion.xml: ChNo 4: MinDurationMs -5 out of 0..60000; 0 used.",
          "motion.xml: ChNo 4: Enabled 7 out of 0..1; 1 used."}},
        {"NotANumberIsLeftOut",
         "<camera><ChNo>5</ChNo><Sensitivity>high</Sensitivity></camera>",
         {"ch5 on=1 s=0 d=-1 mask=" + none},
         {"motion.xml: ChNo 5: Sensitivity is not a number; left out."}},
        {"BadMaskIgnoresNoCell",
         "<camera><ChNo>6</ChNo><Mask>FFFF,FFFF</Mask></camera>",
         {"ch6 on=1 s=0 d=-1 mask=" + none},
         {"motion.xml: ChNo 6: Mask is not 9 rows of 4 hex digits; no cell ignored."}},
        {"NoChannelIsSkipped",
         "<camera><Sensitivity>3</Sensitivity></camera><camera><ChNo>33</ChNo></camera>"
         "<camera><ChNo>x</ChNo></camera>",
         {},
         {"motion.xml: an entry without a ChNo of 1..32 skipped.",
          "motion.xml: an entry without a ChNo of 1..32 skipped.",
          "motion.xml: an entry without a ChNo of 1..32 skipped."}},
        {"LastOfAChannelCounts",
         "<camera><ChNo>7</ChNo><Sensitivity>2</Sensitivity></camera><camera><ChNo>8</ChNo>"
         "</camera><camera><ChNo>7</ChNo><Sensitivity>9</Sensitivity></camera>",
         {"ch8 on=1 s=0 d=-1 mask=" + none, "ch7 on=1 s=9 d=-1 mask=" + none},
         {}},
    };
    ConfigFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [described, problems] = zeb::test::DescribedEntries<MotionFile>(
            folder, "motion.xml", "<motion>" + c.body + "</motion>", Describe);
        EXPECT_EQ(described, c.entries);
        EXPECT_EQ(problems, c.problems);
    }
    MotionFile missing;
    EXPECT_FALSE(missing.Load(folder.Path("none.xml")));
    V problems;
    EXPECT_TRUE(missing.Entries(problems).empty());
    EXPECT_TRUE(problems.empty());
}

}  // namespace
