#include "scout/description.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "hostreg/peer_process.h"
#include "support/temp_dir.h"

namespace zeb::scout {
namespace {

std::string Fixture(const std::string& name) {
    return test::ReadFile(test::TestDataDir() + "/scout/" + name);
}

TEST(DeviceDescription, Fixtures) {
    struct Case {
        const char* file;
        bool ok;
        bool hasModel = false;
        const wchar_t* model = L"";
        bool hasPage = false;
        const wchar_t* page = L"";
        const wchar_t* udn = L"";
    };
    const Case cases[] = {
        {"camera.xml", true, true, L"IPC-2000 HD", true, L"http://192.168.1.50:8080/index.html",
         L"uuid:cam-0042"},
        {"relative.xml", true, true, L"Kamera \u00DCber", true, L"http://10.0.0.7:81/setup",
         L"uuid:cam-rel"},
        {"local_page.xml", true, true, L"DomeCam <2>", true,
         L"http://10.1.1.1:49152/dev/index.html", L"uuid:cam-local"},
        {"no_page.xml", true, true, L"Network Light", true, L"", L"uuid:light"},
        {"no_model.xml", true, false, L"", false, L"", L"uuid:nameless"},
        {"script_page.xml", true, true, L"Tricky", true, L"", L""},
        {"external_entity.xml", false},
        {"entity_bomb.xml", false},
        {"wrong_root.xml", false},
        {"broken.xml", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string xml = Fixture(c.file);
        ASSERT_FALSE(xml.empty());
        auto info = ParseDeviceDescription(xml, "http://10.1.1.1:49152/dev/desc.xml");
        ASSERT_EQ(info.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(info->hasModelName, c.hasModel);
        EXPECT_EQ(info->modelName, c.model);
        EXPECT_EQ(info->hasPresentationURL, c.hasPage);
        EXPECT_EQ(info->presentationURL, c.page);
        EXPECT_EQ(info->udn, c.udn);
        EXPECT_EQ(info->location, "http://10.1.1.1:49152/dev/desc.xml");
    }
}

TEST(DeviceDescription, LongTextsAreCutOnCharacterBoundaries) {
    std::string model;
    for (int i = 0; i < 400; ++i) model += "\xC3\x9C";  // 800 bytes of 'Ü'
    std::string xml = "<root><device><modelName>" + model + "</modelName></device></root>";
    auto info = ParseDeviceDescription(xml, "http://h/d.xml");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->modelName, std::wstring(kMaxDescriptionText / 2, L'\u00DC'));
    // One byte more: the cut falls inside a character, which goes whole.
    info = ParseDeviceDescription(
        "<root><device><modelName>a" + model + "</modelName></device></root>", "http://h/d.xml");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->modelName, L"a" + std::wstring(kMaxDescriptionText / 2 - 1, L'\u00DC'));
    EXPECT_FALSE(ParseDeviceDescription("", "http://h/d.xml"));
    EXPECT_FALSE(ParseDeviceDescription("<root/>", "http://h/d.xml"));
}

TEST(DeviceDescription, UrlResolution) {
    struct Case {
        const char* base;
        const char* ref;
        const char* want;
    };
    const Case cases[] = {
        {"http://h:1/a/b.xml", "http://x/y", "http://x/y"},
        {"http://h:1/a/b.xml", "HTTPS://x/y", "HTTPS://x/y"},
        {"http://h:1/a/b.xml", "/p", "http://h:1/p"},
        {"http://h:1/a/b.xml", "p.html", "http://h:1/a/p.html"},
        {"http://h:1", "p.html", "http://h:1/p.html"},
        {"http://h:1/a/b.xml", "//other/p", "http://other/p"},
        {"http://h:1/a/b.xml", "javascript:alert(1)", ""},
        {"http://h:1/a/b.xml", "file:///etc/passwd", ""},
        {"http://h:1/a/b.xml", "", ""},
        {"no base", "p.html", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveUrl(c.base, c.ref), c.want) << c.base << " " << c.ref;
}

TEST(DeviceDescription, Utf8ToWide) {
    EXPECT_EQ(Utf8ToWide("abc"), L"abc");
    EXPECT_EQ(Utf8ToWide("\xE2\x82\xAC"), L"\u20AC");
    EXPECT_EQ(Utf8ToWide("\xF0\x9F\x93\xB7"), std::wstring(1, static_cast<wchar_t>(0x1F4F7)));
    EXPECT_EQ(Utf8ToWide("a\xFFz"), L"a\uFFFDz");
    EXPECT_EQ(Utf8ToWide("\xC0\xAF"), L"\uFFFD\uFFFD");  // overlong '/'
    EXPECT_EQ(Utf8ToWide("\xE2\x82"), L"\uFFFD\uFFFD");  // cut short
}

}  // namespace
}  // namespace zeb::scout
