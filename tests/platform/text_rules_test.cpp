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

TEST(TextRules, StartsWithNoCaseComparesLettersOfTheTextWithoutCase) {
    const struct {
        const char* text;
        const char* head;
        bool starts;
    } cases[] = {
        {"rtsp://cam", "rtsp://", true},
        {"RTSP://cam", "rtsp://", true},
        {"RtSp://", "rtsp://", true},
        {"rtsp:/", "rtsp://", false},
        {"http://cam", "rtsp://", false},
        {"", "", true},
        {"x", "", true},
        {"HTTPS://h", "https://", true},
    };
    for (const auto& c : cases) EXPECT_EQ(StartsWithNoCase(c.text, c.head), c.starts) << c.text;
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

TEST(TextRules, UrlCredentialsAreSplitOffAndDecoded) {
    struct Case {
        const char* url;
        bool found;
        const char* rest;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"rtsp://admin:S3cret@127.0.0.1:554/x", true, "rtsp://127.0.0.1:554/x", "admin", "S3cret"},
        {"RTSP://admin:p%40ss%3A@cam/x?u=v@w", true, "RTSP://cam/x?u=v@w", "admin", "p@ss:"},
        {"http://a@b@cam/x", true, "http://cam/x", "a@b", ""},
        {"http://user@cam", true, "http://cam", "user", ""},
        {"rtsp://:pw@cam", true, "rtsp://cam", "", "pw"},
        {"rtsp://admin:@[::1]:554/x", true, "rtsp://[::1]:554/x", "admin", ""},
        {"rtsp://cam:554/x", false, "rtsp://cam:554/x", "", ""},
        {"rtsp://cam/path@x", false, "rtsp://cam/path@x", "", ""},
        {"192.168.1.20", false, "192.168.1.20", "", ""},
        {"admin:pw@cam", false, "admin:pw@cam", "", ""},  // no scheme: not a URL
        {"", false, "", "", ""},
    };
    for (const Case& c : cases) {
        const UrlCredentials split = SplitUrlCredentials(c.url);
        EXPECT_EQ(split.found, c.found) << c.url;
        EXPECT_EQ(split.url, c.rest) << c.url;
        EXPECT_EQ(split.user, c.user) << c.url;
        EXPECT_EQ(split.password, c.password) << c.url;
    }
}

TEST(TextRules, MovedCredentialsFillEmptyFieldsAndExplicitFieldsWin) {
    struct Case {
        const char* name;
        const char* address;
        const char* user;
        const char* password;
        bool moved;
        const char* outAddress;
        const char* outUser;
        const char* outPassword;
    };
    const Case cases[] = {
        {"empty fields take both", "rtsp://admin:S3cret@cam/x", "", "", true, "rtsp://cam/x",
         "admin", "S3cret"},
        {"same user, empty password", "rtsp://admin:S3cret@cam/x", "admin", "", true,
         "rtsp://cam/x", "admin", "S3cret"},
        {"a set password wins", "rtsp://admin:S3cret@cam/x", "admin", "other", true, "rtsp://cam/x",
         "admin", "other"},
        {"empty user, set password", "rtsp://admin:S3cret@cam/x", "", "other", true, "rtsp://cam/x",
         "admin", "other"},
        {"another user drops the address's", "rtsp://admin:S3cret@cam/x", "viewer", "", true,
         "rtsp://cam/x", "viewer", ""},
        {"no credentials: unchanged", "rtsp://cam/x", "u", "p", false, "rtsp://cam/x", "u", "p"},
        {"a host address: unchanged", "10.0.0.5:554", "", "", false, "10.0.0.5:554", "", ""},
    };
    for (const Case& c : cases) {
        std::string address = c.address, user = c.user, password = c.password;
        EXPECT_EQ(MoveUrlCredentials(address, user, password), c.moved) << c.name;
        EXPECT_EQ(address, c.outAddress) << c.name;
        EXPECT_EQ(user, c.outUser) << c.name;
        EXPECT_EQ(password, c.outPassword) << c.name;
    }
}

TEST(TextRules, RedactionHidesTheCredentialsOfEveryUrlInAText) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"rtsp://admin:S3cret@127.0.0.1:554/x", "rtsp://***@127.0.0.1:554/x"},
        {"[01] rtsp://a:b@cam/x:80 connected; then http://c:d@cam2/y",
         "[01] rtsp://***@cam/x:80 connected; then http://***@cam2/y"},
        {"http://a@b@cam/x?u=v@w", "http://***@cam/x?u=v@w"},
        {"rtsp://cam:554/h264 and mail me@home", "rtsp://cam:554/h264 and mail me@home"},
        {"CamAddr=rtsp://admin:S3cret@cam/x&UserPW=***", "CamAddr=rtsp://***@cam/x&UserPW=***"},
        {"no url: user:pw@host", "no url: user:pw@host"},
        {"://@", "://***@"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(RedactUrl(c.in), c.out) << c.in;
}

TEST(TextRules, CameraAddressesAreRedactedWithOrWithoutAScheme) {
    EXPECT_EQ(RedactCameraAddress("admin:S3cret@10.0.0.1"), "***@10.0.0.1");
    EXPECT_EQ(RedactCameraAddress("rtsp://admin:S3cret@cam/x"), "rtsp://***@cam/x");
    EXPECT_EQ(RedactCameraAddress("10.0.0.1:554"), "10.0.0.1:554");
    EXPECT_EQ(RedactCameraAddress(""), "");
}

TEST(TextRules, PercentDecodingKeepsMalformedSequences) {
    EXPECT_EQ(PercentDecode("a%20b+%2B%zz%4"), "a b++%zz%4");
    EXPECT_EQ(PercentDecode("%e2%82%AC"), "\xE2\x82\xAC");
}
