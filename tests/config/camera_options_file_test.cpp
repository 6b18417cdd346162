// camera_options.xml through its owner: entries checked, a form's values refused with
// their message, entries set and removed.
#include "config/camera_options_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_test_util.h"

namespace {

using zeb::config::CameraOptionsEntry;
using zeb::config::CameraOptionsFile;
using zeb::test::ConfigFolder;
using V = std::vector<std::string>;

std::string Describe(const CameraOptionsEntry& e) {
    return "ch" + std::to_string(e.chNo) + " sub=" + e.options.subStream +
           " basic=" + (e.options.allowBasic ? "1" : "0");
}

struct FileCase {
    const char* name;
    std::string body;
    V entries;
    V problems;
};

TEST(CameraOptionsFileTest, EntriesAreCheckedAndBadValuesLeftOut) {
    const FileCase cases[] = {
        {"NothingGiven", "", {}, {}},
        {"OnlyTheChannel", "<camera><ChNo>3</ChNo></camera>", {"ch3 sub= basic=0"}, {}},
        {"AllValues",
         "<camera><ChNo>1</ChNo><SubStream>rtsp://10.0.0.5:554/stream2</SubStream>"
         "<AllowBasic>1</AllowBasic></camera>",
         {"ch1 sub=rtsp://10.0.0.5:554/stream2 basic=1"},
         {}},
        {"CredentialsAreSplitOff",
         "<camera><ChNo>2</ChNo><SubStream>rtsp://admin:pw@cam.local/sub</SubStream></camera>",
         {"ch2 sub=rtsp://cam.local/sub basic=0"},
         {"camera_options.xml: ChNo 2: SubStream credentials left out; the camera's own are "
          "used."}},
        {"NotRtspIsLeftOut",
         "<camera><ChNo>4</ChNo><SubStream>http://cam/sub</SubStream></camera>",
         {"ch4 sub= basic=0"},
         {"camera_options.xml: ChNo 4: SubStream left out: The sub stream address must begin "
          "with rtsp://."}},
        {"BadAllowBasicIsZero",
         "<camera><ChNo>5</ChNo><AllowBasic>7</AllowBasic></camera>",
         {"ch5 sub= basic=0"},
         {"camera_options.xml: ChNo 5: AllowBasic 7 is not 0 or 1; 0 used."}},
        {"NoChannelIsSkipped",
         "<camera><SubStream>rtsp://a/b</SubStream></camera><camera><ChNo>33</ChNo></camera>",
         {},
         {"camera_options.xml: an entry without a ChNo of 1..32 skipped.",
          "camera_options.xml: an entry without a ChNo of 1..32 skipped."}},
        {"LastOfAChannelCounts",
         "<camera><ChNo>7</ChNo><AllowBasic>1</AllowBasic></camera><camera><ChNo>8</ChNo>"
         "</camera><camera><ChNo>7</ChNo><SubStream>rtsp://h/s</SubStream></camera>",
         {"ch8 sub= basic=0", "ch7 sub=rtsp://h/s basic=0"},
         {}},
    };
    ConfigFolder folder;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [described, problems] = zeb::test::DescribedEntries<CameraOptionsFile>(
            folder, "camera_options.xml", "<cameraoptions>" + c.body + "</cameraoptions>",
            Describe);
        EXPECT_EQ(described, c.entries);
        EXPECT_EQ(problems, c.problems);
    }
    CameraOptionsFile missing;
    EXPECT_FALSE(missing.Load(folder.Path("none.xml")));
    V problems;
    EXPECT_TRUE(missing.Entries(problems).empty());
    EXPECT_TRUE(problems.empty());
}

struct FormCase {
    const char* chNo;
    std::string subStream;
    const char* allowBasic;
    std::string result;  // the entry, or the message
};

TEST(CameraOptionsFileTest, FormValuesAreRefusedWithTheirMessage) {
    const std::string port =
        "The sub stream address needs a host name or address, and a port "
        "from 1 to 65535 if it gives one (rtsp://192.168.1.20:554/stream2).";
    const FormCase cases[] = {
        {"1", "", "", "ch1 sub= basic=0"},
        {"32", "rtsp://192.168.1.20:554/stream2", "1",
         "ch32 sub=rtsp://192.168.1.20:554/stream2 basic=1"},
        {"2", "RTSP://cam-2.local/live?sub=1", "0",
         "ch2 sub=RTSP://cam-2.local/live?sub=1 basic=0"},
        {"3", "rtsp://[fe80::1]:8554/s", "0", "ch3 sub=rtsp://[fe80::1]:8554/s basic=0"},
        {"4", "rtsp://user:p%40ss@10.1.1.1/s", "0", "ch4 sub=rtsp://10.1.1.1/s basic=0"},
        {"0", "", "0", "The channel number must be a number from 1 to 32."},
        {"33", "", "0", "The channel number must be a number from 1 to 32."},
        {"x", "", "0", "The channel number must be a number from 1 to 32."},
        {"1", "", "2", "Allow Basic credentials must be 0 or 1."},
        {"1", "http://10.1.1.1/s", "0", "The sub stream address must begin with rtsp://."},
        {"1", "10.1.1.1/s", "0", "The sub stream address must begin with rtsp://."},
        {"1", "rtsp://10.1.1.1/a b", "0",
         "The sub stream address may not contain blanks or control characters."},
        {"1", "rtsp://10.1.1.1/\x01", "0",
         "The sub stream address may not contain blanks or control characters."},
        {"1", "rtsp:///stream", "0", port},
        {"1", "rtsp://10.1.1.1:0/s", "0", port},
        {"1", "rtsp://10.1.1.1:65536/s", "0", port},
        {"1", "rtsp://10.1.1.1:/s", "0", port},
        {"1", "rtsp://bad\"host/s", "0", port},
        {"1", "rtsp://h/" + std::string(250, 'a'), "0",
         "The sub stream address may have at most 255 characters."},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(std::string(c.chNo) + " " + c.subStream + " " + c.allowBasic);
        CameraOptionsEntry entry;
        std::string problem;
        const bool ok =
            zeb::config::ParseCameraOptions(c.chNo, c.subStream, c.allowBasic, entry, problem);
        EXPECT_EQ(ok ? Describe(entry) : problem, c.result);
        EXPECT_EQ(ok, problem.empty());
    }
}

TEST(CameraOptionsFileTest, SetReplacesTheChannelsEntryAndAnEmptyOneRemovesIt) {
    ConfigFolder folder;
    CameraOptionsFile file;
    EXPECT_FALSE(file.Load(folder.Path("camera_options.xml")));  // none yet: begun by Set
    ASSERT_TRUE(file.Set({3, {"rtsp://cam3/sub", false}}));
    ASSERT_TRUE(file.Set({5, {"", true}}));
    ASSERT_TRUE(file.Set({3, {"rtsp://cam3/sub2", true}}));
    EXPECT_EQ(
        SavedShapes(folder, "camera_options.xml", file, "//camera"),
        (V{"ChNo=5,SubStream=,AllowBasic=1", "ChNo=3,SubStream=rtsp://cam3/sub2,AllowBasic=1"}));
    ASSERT_TRUE(file.Set({5, {}}));
    EXPECT_EQ(SavedShapes(folder, "camera_options.xml", file, "//camera"),
              (V{"ChNo=3,SubStream=rtsp://cam3/sub2,AllowBasic=1"}));
    CameraOptionsFile again;
    ASSERT_TRUE(again.Load(folder.Path("camera_options.xml")));
    V problems;
    const auto entries = again.Entries(problems);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(Describe(entries[0]), "ch3 sub=rtsp://cam3/sub2 basic=1");
    EXPECT_TRUE(problems.empty());
}

}  // namespace
