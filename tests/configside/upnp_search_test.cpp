// UPnP search: the finder's life as the recorder drives it, the entries of
// searchdevice.xml, and host and port from presentation URLs.
#include "configside_fixture.h"

#include "config/upnp_search.h"
#include "config/xml_document.h"

using namespace zeb;
using Names = std::vector<std::string>;

namespace {

struct UPnPSearchTest : test::ConfigSideFixture {
    // Each entry as "index|model|host|port", in file order.
    Names Entries() {
        config::XmlDocument doc;
        if (!doc.load(folder.Path("searchdevice.xml"))) return {"<unreadable>"};
        Names out;
        for (config::XmlNode entry : doc.selectNodes("//searchdevice")) {
            std::string row;
            for (config::XmlNode child : entry.childNodes()) {
                if (!child.isElement()) continue;
                row += (row.empty() ? "" : "|") + child.text();
            }
            out.push_back(row);
        }
        return out;
    }
    // Child names of the first entry, in order.
    Names FirstEntryLayout() {
        config::XmlDocument doc;
        Names out;
        if (!doc.load(folder.Path("searchdevice.xml"))) return out;
        for (config::XmlNode child : doc.selectSingleNode("//searchdevice").childNodes())
            if (child.isElement()) out.push_back(child.baseName());
        return out;
    }
};

TEST_F(UPnPSearchTest, InitMakesTheFinderWithoutSearchingAndLogsItsLine) {
    EXPECT_EQ(sub->Init_UPnPDevice_forSearch(), 1);
    EXPECT_EQ(journal, (Names{"Initialize"}));
    EXPECT_EQ(Screen(), (Names{"Init. search UPnP device for search."}));
    ASSERT_NE(finder, nullptr);
    EXPECT_FALSE(finder->Searching());
}

TEST_F(UPnPSearchTest, SearchCommandRestartsTheSearchAndAnswers1001ThenMinus1005AfterUnload) {
    ASSERT_EQ(sub->Init_UPnPDevice_forSearch(), 1);
    // A first search that found a device: the next one counts from 0 again.
    ASSERT_EQ(sub->RestartDeviceSearch(), 1001);
    finder->Report(test::MakeUPnPDevice(L"ZN-D100", L"http://192.168.0.20/", L"uuid:a"));
    ASSERT_EQ(sub->Search().SearchCount(), 1);
    journal.clear();
    ClearScreen();
    EXPECT_EQ(CopyData(0, "act=SearchDevice"), 1001);
    EXPECT_EQ(journal, (Names{"StopAsyncFindIfStarted", "ClearDevice", "ProcessAsyncFind"}));
    EXPECT_EQ(sub->Search().SearchCount(), 0);
    EXPECT_EQ(Screen(), (Names{"Return value: 1001"}));

    journal.clear();
    EXPECT_EQ(sub->Unload_SearchUPnPDeviceList(), 1);
    EXPECT_EQ(journal, (Names{"StopAsyncFindIfStarted", "ClearDevice", "Finalize", "~"}));
    EXPECT_EQ(sub->Unload_SearchUPnPDeviceList(), 0);
    EXPECT_EQ(CopyData(0, "act=SearchDevice"), -1005);
    EXPECT_EQ(Screen().back(), "Return value: -1005");
}

TEST_F(UPnPSearchTest, WithoutAFinderTheSearchAnswersMinus1005) {
    makeFinders = false;
    EXPECT_EQ(sub->Init_UPnPDevice_forSearch(), 1);
    EXPECT_EQ(sub->RestartDeviceSearch(), -1005);
    EXPECT_EQ(sub->Unload_SearchUPnPDeviceList(), 0);
}

TEST_F(UPnPSearchTest, DevicesBecomeEntriesAndANewSearchReplacesTheList) {
    ASSERT_EQ(sub->Init_UPnPDevice_forSearch(), 1);
    ASSERT_EQ(sub->RestartDeviceSearch(), 1001);
    EXPECT_EQ(finder->Report(test::MakeUPnPDevice(
                  L"ZN-D100", L"http://192.168.0.20:8081/index.html", L"uuid:a")),
              0);
    EXPECT_EQ(finder->Report(test::MakeUPnPDevice(L"ZN-B200", L"http://192.168.0.21/", L"uuid:b")),
              0);
    EXPECT_EQ(Entries(), (Names{"1|ZN-D100|192.168.0.20|8081", "2|ZN-B200|192.168.0.21|80"}));
    EXPECT_EQ(FirstEntryLayout(), (Names{"SearchIndex", "CamModel", "CamIP", "CamPort"}));
    EXPECT_EQ(finder->Callback()->DeviceCount(), 2u);

    // The end of a search stops the finder; the list stays.
    finder->Complete();
    EXPECT_FALSE(finder->Searching());
    // A search that finds nothing leaves the previous list.
    ASSERT_EQ(sub->RestartDeviceSearch(), 1001);
    finder->Complete();
    EXPECT_EQ(Entries().size(), 2u);

    ASSERT_EQ(sub->RestartDeviceSearch(), 1001);
    finder->Report(test::MakeUPnPDevice(L"Cam\u015B", L"HTTP://CAM:81/", L"uuid:c"));
    EXPECT_EQ(Entries(), (Names{"1|Cam\xC5\x9B|cam|81"}));
}

TEST_F(UPnPSearchTest, DevicesWithoutModelAreSkippedAndWithoutHostKeptEmpty) {
    ASSERT_EQ(sub->Init_UPnPDevice_forSearch(), 1);
    ASSERT_EQ(sub->RestartDeviceSearch(), 1001);
    finder->Report(test::MakeUPnPDevice(nullptr, L"http://10.0.0.9/", L"uuid:nomodel"));
    EXPECT_EQ(sub->Search().SearchCount(), 0);
    finder->Report(test::MakeUPnPDevice(L"NoPage", nullptr, L"uuid:nopage"));
    finder->Report(test::MakeUPnPDevice(L"Empty", L"", L"uuid:empty"));
    EXPECT_EQ(Entries(), (Names{"1|NoPage||", "2|Empty||"}));
}

TEST_F(UPnPSearchTest, ModelNamesAreCutAndLoseControlCharacters) {
    ASSERT_EQ(sub->Init_UPnPDevice_forSearch(), 1);
    ASSERT_EQ(sub->RestartDeviceSearch(), 1001);
    std::wstring huge = L"\x1b[2J";
    while (huge.size() < 60000) huge += L"\x1b[31mCAM\t";
    finder->Report(test::MakeUPnPDevice(huge.c_str(), L"http://10.0.0.9/", L"uuid:huge"));
    const Names entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    std::string model = "[2J";
    while (model.size() < 64) model += "[31mCAM";
    model.resize(64);
    EXPECT_EQ(entries[0], "1|" + model + "|10.0.0.9|80");
}

TEST_F(UPnPSearchTest, AMissingSearchFileRecordsNothingAndLogsNothing) {
    ASSERT_EQ(sub->Init_UPnPDevice_forSearch(), 1);
    ASSERT_EQ(std::remove(folder.Path("searchdevice.xml").c_str()), 0);
    ClearScreen();
    ASSERT_EQ(sub->RestartDeviceSearch(), 1001);
    finder->Report(test::MakeUPnPDevice(L"ZN", L"http://10.0.0.9/", L"uuid:x"));
    EXPECT_EQ(sub->Search().SearchCount(), 1);
    EXPECT_TRUE(Screen().empty());
    EXPECT_EQ(test::ReadFile(folder.Path("searchdevice.xml")), "");
}

TEST(ParsePresentationUrlTest, Table) {
    struct Case {
        const wchar_t* url;  // null: the device has none
        int result;
        const char* host;
        const char* port;
    } cases[] = {
        {L"http://192.168.0.20:8081/index.html", 0, "192.168.0.20", "8081"},
        {L"http://192.168.0.20/index.html", 0, "192.168.0.20", "80"},
        {L"http://192.168.0.20", 0, "192.168.0.20", "80"},
        {L"HTTP://CAM:81/Setup.HTML", 0, "cam", "81"},
        {L"10.1.2.3:8000", 0, "10.1.2.3", "8000"},
        {L"10.1.2.3", 0, "10.1.2.3", "80"},
        {L"http://cam.local:/", 0, "cam.local", ""},
        // No other scheme is known: "https" becomes the host.
        {L"https://cam:443/", 0, "https", ""},
        {L"/index.html", -1, "unchanged", "unchanged"},
        {L"http:///x", -1, "unchanged", "unchanged"},
        {L"", -1, "unchanged", "unchanged"},
        {nullptr, -1, "unchanged", "unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url ? std::string(c.url, c.url + wcslen(c.url)) : "(none)");
        auto device = test::MakeUPnPDevice(L"M", c.url);
        std::string host = "unchanged", port = "unchanged";
        EXPECT_EQ(config::ParsePresentationURL(device.get(), &host, &port), c.result);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
    std::string host = "h", port = "p";
    EXPECT_EQ(config::ParsePresentationURL(nullptr, &host, &port), -1);
    EXPECT_EQ(host, "h");
}

}  // namespace
