#include "config/ini_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "config/setup_ini.h"
#include "config_test_util.h"

namespace zeb::config {
namespace {

using test::ConfigFolder;

constexpr char kIni[] =
    "\xEF\xBB\xBF"
    "top = before any section\r\n"
    "; a comment line\r\n"
    "[General]\r\n"
    "  Name  =  spaced value  \r\n"
    "Quoted = \"  kept inside  \"\r\n"
    "Single = 'x'\r\n"
    "Half = \"open\r\n"
    "Inline = value ; not a comment\r\n"
    "Equals = a=b=c\r\n"
    "Empty =\r\n"
    "NoEqualsLine\r\n"
    "Dup = first\r\n"
    "Dup = second\r\n"
    "[ Spaced Section ]\n"
    "k=v\n"
    "[general]\n"
    "Later = in a second section of the same name\n";

struct IniCase {
    const char* section;
    const char* key;
    const char* def;
    std::string expected;
};

TEST(IniReaderTest, PrivateProfileRules) {
    ConfigFolder folder;
    folder.Write("t.ini", kIni);
    CIni ini;
    ini.SetPathName(folder.Path("t.ini").c_str());
    const IniCase cases[] = {
        {"General", "Name", nullptr, "spaced value"},
        {"GENERAL", "name", nullptr, "spaced value"},
        {"General", "Quoted", nullptr, "  kept inside  "},
        {"General", "Single", nullptr, "x"},
        {"General", "Half", nullptr, "\"open"},
        {"General", "Inline", nullptr, "value ; not a comment"},
        {"General", "Equals", nullptr, "a=b=c"},
        {"General", "Empty", "def", ""},
        {"General", "NoEqualsLine", "def", "def"},
        {"General", "Dup", nullptr, "first"},
        {"General", "Later", "def", "def"},  // only the first section of a name counts
        {"Spaced Section", "K", nullptr, "v"},
        {"", "top", nullptr, "before any section"},
        {"General", "Missing", "fallback  ", "fallback"},
        {"General", "Missing", nullptr, ""},
        {"NoSuchSection", "Name", "d", "d"},
        {nullptr, "Name", "d", "d"},
        {"General", nullptr, "d", "d"},
        {"a comment line", "x", "d", "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section ? c.section : "(null)") + "/" +
                     (c.key ? c.key : "(null)"));
        EXPECT_EQ(ini.GetString(c.section, c.key, c.def), c.expected);
    }
}

TEST(IniReaderTest, MissingFileAndEmptyPathGiveTheDefault) {
    CIni ini;
    EXPECT_EQ(ini.GetPathName(), "");
    EXPECT_EQ(ini.GetString("s", "k", "d"), "d");
    ini.SetPathName("/nonexistent/zeb/setup.ini");
    EXPECT_EQ(ini.GetString("s", "k", nullptr), "");
    ini.SetPathName(nullptr);
    EXPECT_EQ(ini.GetPathName(), "");
}

TEST(IniReaderTest, LongValuesComeBackWholeAndTheBufferFormCuts) {
    ConfigFolder folder;
    std::string value(2000, 'v');
    folder.Write("t.ini", "[s]\nk=" + value + "\n");
    CIni ini;
    ini.SetPathName(folder.Path("t.ini").c_str());
    EXPECT_EQ(ini.GetString("s", "k", nullptr), value);
    char buf[8];
    EXPECT_EQ(ReadProfileString(folder.Path("t.ini"), "s", "k", nullptr, buf, sizeof(buf)), 7u);
    EXPECT_STREQ(buf, "vvvvvvv");
    EXPECT_EQ(ReadProfileString(folder.Path("t.ini"), "s", "k", nullptr, buf, 0), 0u);
}

struct SetupCase {
    const char* name;
    const char* content;  // null: no file
    int count;
};

class SetupIniCases : public ::testing::TestWithParam<SetupCase> {};

TEST_P(SetupIniCases, ReadsTheAdjustMinuteCount) {
    const SetupCase& c = GetParam();
    ConfigFolder folder;
    if (c.content != nullptr) folder.Write("setup.ini", c.content);
    int count = 99;
    std::array<int, kMaxAdjustMinutes> minutes{};
    EXPECT_TRUE(LoadSetupIni(folder.base(), {count, minutes}));
    EXPECT_EQ(count, c.count);
    for (int m : minutes) EXPECT_EQ(m, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SetupIniCases,
    ::testing::Values(
        SetupCase{"NoFile", nullptr, 0}, SetupCase{"Empty", "", 0},
        SetupCase{"One", "[DST_END_MINUTE]\r\nDST_END_MINUTE_NUM=1\r\n", 1},
        SetupCase{"CaseAndBlanks", "[dst_end_minute]\n  dst_end_minute_num =  3  \n", 3},
        SetupCase{"Ten", "[DST_END_MINUTE]\nDST_END_MINUTE_NUM=10\n", 10},
        SetupCase{"AboveTenIsHeldToTen", "[DST_END_MINUTE]\nDST_END_MINUTE_NUM=25\n", 10},
        SetupCase{"NegativeIsZero", "[DST_END_MINUTE]\nDST_END_MINUTE_NUM=-4\n", 0},
        SetupCase{"NoDigits", "[DST_END_MINUTE]\nDST_END_MINUTE_NUM=abc\n", 0},
        SetupCase{"LeadingDigits", "[DST_END_MINUTE]\nDST_END_MINUTE_NUM=2 minutes\n", 2},
        SetupCase{"OtherSection", "[OTHER]\nDST_END_MINUTE_NUM=4\n", 0},
        SetupCase{"OtherKey", "[DST_END_MINUTE]\nDST_END_MINUTE=4\n", 0},
        SetupCase{"Binary", "\x00\x01\xff[", 0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zeb::config
