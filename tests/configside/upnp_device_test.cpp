// UPnP search with the real finder against UPnP root devices answering by
// unicast on loopback: searchdevice.xml gets one entry per device with a
// model, with the host and port of its presentation page.
#include <algorithm>

#include "config/xml_document.h"
#include "configside_fixture.h"
#include "hostreg/peer_process.h"
#include "scout/ssdp_finder.h"

using namespace zeb;
using Names = std::vector<std::string>;

namespace {

struct UPnPDeviceTest : test::ConfigSideFixture {
    static std::string Data(const std::string& name) {
        return test::TestDataDir() + "/scout/" + name;
    }
    void SetUp() override {
        ASSERT_TRUE(device.Start({"/usr/bin/python3", Data("ssdp_device.py"), "--device",
                                  Data("served_camera.xml"), "--device", Data("no_page.xml"),
                                  "--device", Data("no_model.xml")}));
        auto line = device.WaitForLine("PORTS ", 20000);
        ASSERT_TRUE(line);
        std::sscanf(line->c_str(), "PORTS %d %d", &udpPort, &httpPort);
        ConfigSideFixture::SetUp();
    }
    std::unique_ptr<scout::CASyncUPnPDeviceFinder> MakeFinder() override {
        scout::ScoutSettings s;
        s.searchAddress = "127.0.0.1";
        s.searchPort = static_cast<std::uint16_t>(udpPort);
        s.searchMs = 1500;
        s.fetchTimeoutMs = 2000;
        s.allowLoopbackDevices = true;
        auto f = std::make_unique<scout::SsdpDeviceFinder>(
            s, [this](std::function<void()> task) { loop.Post(std::move(task)); });
        real = f.get();
        return f;
    }
    // Entries as "model|host|port", sorted (devices arrive in any order), and their indexes.
    Names Entries(Names* indexes = nullptr) {
        config::XmlDocument doc;
        Names out;
        if (!doc.load(folder.Path("searchdevice.xml"))) return out;
        for (config::XmlNode e : doc.selectNodes("//searchdevice")) {
            Names cells;
            for (config::XmlNode c : e.childNodes())
                if (c.isElement()) cells.push_back(c.text());
            if (cells.size() != 4) return {"<bad entry>"};
            if (indexes) indexes->push_back(cells[0]);
            out.push_back(cells[1] + "|" + cells[2] + "|" + cells[3]);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    void SearchToTheEnd() {
        ASSERT_EQ(CopyData(0, "act=SearchDevice"), 1001);
        for (int waited = 0; waited < 15000; waited += 50) {
            loop.PumpOne(50);
            if (!real->Searching()) break;
        }
        loop.RunPending();
    }

    test::PeerProcess device;
    int udpPort = 0;
    int httpPort = 0;
    scout::SsdpDeviceFinder* real = nullptr;
};

TEST_F(UPnPDeviceTest, EachDeviceWithAModelBecomesAnEntryWithItsPageHostAndPort) {
    ASSERT_EQ(sub->Init_UPnPDevice_forSearch(), 1);
    SearchToTheEnd();
    Names indexes;
    EXPECT_EQ(Entries(&indexes),
              (Names{"Network Light||", "Served Cam|127.0.0.1|" + std::to_string(httpPort)}));
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes, (Names{"1", "2"}));
    EXPECT_EQ(sub->Search().SearchCount(), 2);

    // A second search replaces the list with the same devices, numbered from 1 again.
    SearchToTheEnd();
    indexes.clear();
    EXPECT_EQ(Entries(&indexes).size(), 2u);
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes, (Names{"1", "2"}));
    EXPECT_EQ(sub->Unload_SearchUPnPDeviceList(), 1);
}

}  // namespace
