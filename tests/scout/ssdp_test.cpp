#include "scout/ssdp.h"

#include <gtest/gtest.h>

namespace zeb::scout {
namespace {

TEST(Ssdp, MSearchText) {
    EXPECT_EQ(BuildMSearch("239.255.255.250:1900", "upnp:rootdevice", 2),
              "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
              "MX: 2\r\nST: upnp:rootdevice\r\n\r\n");
}

TEST(Ssdp, ResponsesAndHostileInput) {
    struct Case {
        const char* name;
        std::string datagram;
        const char* location;  // nullptr: refused
    };
    const std::string gupnp =
        "HTTP/1.1 200 OK\r\nLocation: http://127.0.0.1:60336/c244.xml\r\nExt:\r\n"
        "USN: uuid:c244::upnp:rootdevice\r\nServer: Linux UPnP/1.0 GUPnP/1.6.3\r\n"
        "Cache-Control: max-age=1800\r\nST: upnp:rootdevice\r\nContent-Length: 0\r\n\r\n";
    const Case cases[] = {
        {"gupnp answer", gupnp, "http://127.0.0.1:60336/c244.xml"},
        {"bare line ends, odd case, blanks",
         "http/1.0 200 OK\nlOcAtIoN:   http://10.0.0.2/d.xml  \nusn: uuid:x\n\n",
         "http://10.0.0.2/d.xml"},
        {"status without reason", "HTTP/1.1 200\r\nLOCATION: http://h/d\r\n\r\n", "http://h/d"},
        {"header after the blank line is body", "HTTP/1.1 200 OK\r\n\r\nLOCATION: http://h/d\r\n",
         nullptr},
        {"no location", "HTTP/1.1 200 OK\r\nUSN: uuid:x\r\n\r\n", nullptr},
        {"not found", "HTTP/1.1 404 Not Found\r\nLOCATION: http://h/d\r\n\r\n", nullptr},
        {"code 2000", "HTTP/1.1 2000 OK\r\nLOCATION: http://h/d\r\n\r\n", nullptr},
        {"notify", "NOTIFY * HTTP/1.1\r\nLOCATION: http://h/d\r\nNTS: ssdp:alive\r\n\r\n", nullptr},
        {"search echoed", "M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\n\r\n", nullptr},
        {"file scheme", "HTTP/1.1 200 OK\r\nLOCATION: file:///etc/passwd\r\n\r\n", nullptr},
        {"https scheme", "HTTP/1.1 200 OK\r\nLOCATION: https://h/d\r\n\r\n", nullptr},
        {"scheme only", "HTTP/1.1 200 OK\r\nLOCATION: http://\r\n\r\n", nullptr},
        {"blank inside", "HTTP/1.1 200 OK\r\nLOCATION: http://h/a b\r\n\r\n", nullptr},
        {"control byte", "HTTP/1.1 200 OK\r\nLOCATION: http://h/\x01\r\n\r\n", nullptr},
        {"long url", "HTTP/1.1 200 OK\r\nLOCATION: http://h/" + std::string(2000, 'a') + "\r\n\r\n",
         nullptr},
        {"oversized", "HTTP/1.1 200 OK\r\nLOCATION: http://h/d\r\nX: " + std::string(9000, 'x'),
         nullptr},
        {"empty", "", nullptr},
        {"binary", std::string("\0\xff\xfe HTTP/1.1 200", 16), nullptr},
        {"no colon lines skipped", "HTTP/1.1 200 OK\r\ngarbage\r\nLOCATION: http://h/d\r\n\r\n",
         "http://h/d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = ParseSsdpResponse(c.datagram);
        if (c.location == nullptr) {
            EXPECT_FALSE(r.has_value());
        } else {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(r->location, c.location);
        }
    }
    auto r = ParseSsdpResponse(gupnp);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->usn, "uuid:c244::upnp:rootdevice");
    EXPECT_EQ(r->st, "upnp:rootdevice");
    EXPECT_EQ(r->server, "Linux UPnP/1.0 GUPnP/1.6.3");
}

TEST(Ssdp, DeviceNameFromUsn) {
    EXPECT_EQ(UdnFromUsn("uuid:abc::upnp:rootdevice"), "uuid:abc");
    EXPECT_EQ(UdnFromUsn("uuid:abc"), "uuid:abc");
    EXPECT_EQ(UdnFromUsn("UUID:abc::urn:x"), "UUID:abc");
    EXPECT_EQ(UdnFromUsn("uuid:"), "");
    EXPECT_EQ(UdnFromUsn("upnp:rootdevice"), "");
    EXPECT_EQ(UdnFromUsn(""), "");
}

}  // namespace
}  // namespace zeb::scout
