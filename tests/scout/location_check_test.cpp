#include "scout/location_check.h"

#include <gtest/gtest.h>

namespace zeb::scout {
namespace {

using V = LocationVerdict;

TEST(LocationCheck, OnlyTheSenderMayBeRead) {
    struct Case {
        const char* name;
        const char* location;
        const char* sender;
        bool allowLoopback;
        V verdict;
    };
    const std::vector<std::string> own = {"192.168.1.10", "10.8.0.1", "127.0.0.1"};
    const Case cases[] = {
        {"host is the sender", "http://192.168.1.20:49152/desc.xml", "192.168.1.20", false,
         V::kAllowed},
        {"no port, no path", "http://192.168.1.20", "192.168.1.20", false, V::kAllowed},
        {"query right after the host", "http://192.168.1.20?x=1", "192.168.1.20", false,
         V::kAllowed},
        {"upper-case scheme", "HTTP://192.168.1.20/d.xml", "192.168.1.20", false, V::kAllowed},
        {"another host", "http://192.168.1.21/d.xml", "192.168.1.20", false, V::kNotTheSender},
        {"sender not an address", "http://192.168.1.20/d.xml", "", false, V::kNotTheSender},
        {"loopback from another device", "http://127.0.0.1:8080/admin", "192.168.1.20", false,
         V::kLoopback},
        {"loopback from another device, loopback allowed", "http://127.0.0.1:8080/admin",
         "192.168.1.20", true, V::kNotTheSender},
        {"other loopback address", "http://127.8.9.1/d.xml", "192.168.1.20", false, V::kLoopback},
        {"this-host network", "http://0.0.0.0:80/d.xml", "0.0.0.0", false, V::kLoopback},
        {"this-host network, loopback allowed", "http://0.0.0.0:80/d.xml", "0.0.0.0", true,
         V::kLoopback},
        {"loopback from loopback, production", "http://127.0.0.1:80/d.xml", "127.0.0.1", false,
         V::kLoopback},
        {"loopback from loopback, allowed", "http://127.0.0.1:80/d.xml", "127.0.0.1", true,
         V::kAllowed},
        {"loopback from another loopback sender", "http://127.0.0.2/d.xml", "127.0.0.1", true,
         V::kNotTheSender},
        {"own address, sent from it", "http://192.168.1.10:8080/d.xml", "192.168.1.10", false,
         V::kOwnAddress},
        {"own address, loopback allowed", "http://10.8.0.1/d.xml", "10.8.0.1", true,
         V::kOwnAddress},
        {"own address from another device", "http://192.168.1.10/d.xml", "192.168.1.20", false,
         V::kNotTheSender},
        {"a name", "http://camera.local/d.xml", "192.168.1.20", false, V::kNotAnAddress},
        {"localhost", "http://localhost/d.xml", "127.0.0.1", true, V::kNotAnAddress},
        {"short loopback form", "http://127.1/d.xml", "127.0.0.1", false, V::kNotAnAddress},
        {"decimal address", "http://2130706433/d.xml", "127.0.0.1", false, V::kNotAnAddress},
        {"hexadecimal address", "http://0x7f.0.0.1/d.xml", "127.0.0.1", false, V::kNotAnAddress},
        {"leading zeros", "http://192.168.001.020/d.xml", "192.168.1.20", false, V::kNotAnAddress},
        {"user part", "http://192.168.1.20@127.0.0.1/d.xml", "192.168.1.20", false,
         V::kNotAnAddress},
        {"user part naming the sender", "http://x@192.168.1.20/d.xml", "192.168.1.20", false,
         V::kNotAnAddress},
        {"IPv6 literal", "http://[::1]:80/d.xml", "127.0.0.1", true, V::kNotAnAddress},
        {"percent escape", "http://192.168.1.%32%30/d.xml", "192.168.1.20", false,
         V::kNotAnAddress},
        {"empty port", "http://192.168.1.20:/d.xml", "192.168.1.20", false, V::kNotAnAddress},
        {"port with letters", "http://192.168.1.20:80a/d.xml", "192.168.1.20", false,
         V::kNotAnAddress},
        {"overlong port", "http://192.168.1.20:000080/d.xml", "192.168.1.20", false,
         V::kNotAnAddress},
        {"trailing dot", "http://192.168.1.20./d.xml", "192.168.1.20", false, V::kNotAnAddress},
        {"no host", "http:///d.xml", "192.168.1.20", false, V::kNotAnAddress},
        {"scheme only", "http://", "192.168.1.20", false, V::kNotAnAddress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckLocation(c.location, c.sender, own, c.allowLoopback), c.verdict)
            << VerdictText(CheckLocation(c.location, c.sender, own, c.allowLoopback));
    }
}

TEST(LocationCheck, VerdictTexts) {
    EXPECT_STREQ(VerdictText(V::kAllowed), "allowed");
    EXPECT_STREQ(VerdictText(V::kNotAnAddress), "host is not an IPv4 address");
    EXPECT_STREQ(VerdictText(V::kNotTheSender), "not the sender");
    EXPECT_STREQ(VerdictText(V::kLoopback), "loopback");
    EXPECT_STREQ(VerdictText(V::kOwnAddress), "own address");
}

TEST(LocationCheck, InterfaceAddressesAreDottedQuads) {
    // The test's network has at least loopback when it is up; every entry is a usable address.
    for (const auto& a : InterfaceAddresses())
        EXPECT_EQ(CheckLocation("http://" + a + "/", a, {}, true), LocationVerdict::kAllowed) << a;
}

}  // namespace
}  // namespace zeb::scout
