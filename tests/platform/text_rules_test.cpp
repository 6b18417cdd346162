#include "platform/text_rules.h"

#include <gtest/gtest.h>

#include <string>

using namespace zeb::platform;

TEST(TextRules, JsonStringEscapesWhatCouldLeaveTheLiteral) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"192.0.2.10:8080", "\"192.0.2.10:8080\""},
        {"", "\"\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"</script>", "\"\\u003c/script\\u003e\""},
        {"a&b", "\"a\\u0026b\""},
        {"\n\r\t\x01\x1b\x7f", "\"\\n\\r\\t\\u0001\\u001b\\u007f\""},
        {"x\xE2\x80\xA8y\xE2\x80\xA9z", "\"x\\u2028y\\u2029z\""},
        {"\xE2\x80\xA0 caf\xC3\xA9", "\"\xE2\x80\xA0 caf\xC3\xA9\""},  // other UTF-8 passes
        {"\xE2\x80", "\"\xE2\x80\""},                                  // cut sequence at the end
    };
    for (const Case& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

TEST(TextRules, HostLabels) {
    EXPECT_TRUE(IsHostLabel("front-door2"));
    EXPECT_TRUE(IsHostLabel(""));
    EXPECT_TRUE(IsHostLabel(std::string(63, 'a')));
    EXPECT_FALSE(IsHostLabel(std::string(64, 'a')));
    EXPECT_TRUE(IsHostLabelText(std::string(64, 'a')));
    for (const char* bad : {"a.b", "a_b", "a~b", "x\";alert(1);//", "a b", "\xC3\xA9"})
        EXPECT_FALSE(IsHostLabel(bad)) << bad;
}

TEST(TextRules, CameraTextsLoseControlsAndAreCut) {
    struct Case {
        std::string in;
        std::size_t cap;
        std::string out;
    } cases[] = {
        {"IPC-100", 64, "IPC-100"},
        {"\x1b[31mRED\x1b[0m\r\n\x07\x7f", 64, "[31mRED[0m"},
        {std::string(60000, 'M'), 64, std::string(64, 'M')},
        {"abc\xC3\xA9", 4, "abc"},          // no half of a two-byte sequence
        {"ab\xE2\x82\xAC", 4, "ab"},        // nor of a three-byte one
        {"abc\xC3\xA9", 5, "abc\xC3\xA9"},  // exactly fits
        {"\x01\x02\x03", 64, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CleanCameraText(c.in, c.cap), c.out);
    EXPECT_EQ(CleanCameraText(std::string(100, 'x')).size(), kMaxCameraText);
}
