#include "config/text_convert.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "config/silverlight_menu.h"

namespace zeb::config {
namespace {

struct WideCase {
    const char* name;
    std::wstring source;
    int destSize;  // 0: the callers' size, 2 x (length + 1)
    UINT codePage;
    bool converts;
    std::string expected;
};

class WideToMultiByteCases : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideToMultiByteCases, ConvertsOrLeavesAnEmptyString) {
    const WideCase& c = GetParam();
    char dest[64];
    std::memset(dest, 'x', sizeof(dest));
    int size = c.destSize != 0 ? c.destSize : static_cast<int>(2 * (c.source.size() + 1));
    char* result = CSilverlightMenu::WideToMultiByte(dest, c.source.c_str(), size, c.codePage);
    if (c.converts) {
        EXPECT_EQ(result, dest);
        EXPECT_EQ(std::string(dest), c.expected);
    } else {
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(dest[0], '\0');
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WideToMultiByteCases,
    ::testing::Values(
        WideCase{"Ascii", L"ZEB NVR", 0, CP_ACP, true, "ZEB NVR"},
        WideCase{"Empty", L"", 0, CP_ACP, true, ""},
        WideCase{"KoreanInTheSystemCodePage", L"카메라", 16, CP_ACP, true, "카메라"},
        WideCase{"AccentsInUtf8", L"Café", 0, CP_UTF8, true, "Café"},
        WideCase{"Latin1", L"Café", 0, 28591, true, "Caf\xE9"},
        WideCase{"KoreanInCp949", L"카", 0, 949, true, "\xC4\xAB"},
        WideCase{"KoreanHasNoLatin1Form", L"카메라", 0, 28591, false, ""},
        WideCase{"SurrogateIsInvalid", std::wstring(1, static_cast<wchar_t>(0xD800)), 0, CP_ACP,
                 false, ""},
        WideCase{"BeyondUnicodeIsInvalid", std::wstring(1, static_cast<wchar_t>(0x110000)), 0,
                 CP_ACP, false, ""},
        WideCase{"DoesNotFit", L"abcdef", 6, CP_ACP, false, ""},
        WideCase{"FitsExactly", L"abcdef", 7, CP_ACP, true, "abcdef"},
        // Three UTF-8 bytes per Korean syllable: more than the callers' 2 x (n + 1).
        WideCase{"CallersSizeTooSmallForLongKorean", L"카메라카메라", 0, CP_ACP, false, ""},
        WideCase{"UnknownCodePage", L"abc", 0, 99999, false, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(WideToNarrowTest, SizesTheResultForAnyText) {
    std::string out = "old";
    EXPECT_TRUE(WideToNarrow(L"카메라카메라 😀", out));
    EXPECT_EQ(out, "카메라카메라 😀");
    EXPECT_TRUE(WideToNarrow(L"Müller", out, 28591));
    EXPECT_EQ(out, "M\xFCller");
    EXPECT_TRUE(WideToNarrow(L"", out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(WideToNarrow(L"카", out, 20127));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(WideToNarrow(nullptr, out));
}

TEST(WideToMultiByteTest, NullArgumentsLeaveTheDestinationUntouched) {
    char dest[8] = "keep";
    EXPECT_EQ(WideToMultiByte(dest, nullptr, sizeof(dest), CP_ACP), nullptr);
    EXPECT_STREQ(dest, "keep");
    EXPECT_EQ(WideToMultiByte(nullptr, L"abc", 8, CP_ACP), nullptr);
    EXPECT_EQ(WideToMultiByte(dest, L"abc", 0, CP_ACP), nullptr);
    EXPECT_STREQ(dest, "keep");
}

struct DecimalCase {
    const char* text;
    int value;
};

TEST(DecimalValueTest, TakesTheLeadingSignAndDigits) {
    const DecimalCase cases[] = {
        {"", 0},
        {"abc", 0},
        {"12", 12},
        {"-5", -5},
        {"+7", 7},
        {"  42", 42},
        {"12abc", 12},
        {"1 2", 1},
        {"- 3", 0},
        {"0x10", 0},
        {"007", 7},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(DecimalValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(ToXmlTextTest, KeepsValidTextAndReplacesTheRest) {
    EXPECT_EQ(ToXmlText("plain\ttext\r\n카메라 é 😀"), "plain\ttext\r\n카메라 é 😀");
    EXPECT_EQ(ToXmlText("a\x01z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(ToXmlText("\xC3"), "\xEF\xBF\xBD");                                  // cut sequence
    EXPECT_EQ(ToXmlText("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
    EXPECT_EQ(ToXmlText("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(ToXmlText("\xEF\xBF\xBE"), "\xEF\xBF\xBD");                          // U+FFFE
}

}  // namespace
}  // namespace zeb::config
