#include <gtest/gtest.h>

#include "camlink/settings.h"
#include "camlink/url.h"

namespace zeb::camlink {
namespace {

struct UrlCase {
    const char* name;
    ConnectRequest request;
    const char* url;
    Transport transport;
};

TEST(CamLinkUrl, TableBuildsEveryTransportAndStreamType) {
    const UrlCase cases[] = {
        {"h264 over tcp on 554",
         {"10.0.0.5", 80, "", "", TRANSFER_RTPTCP, ST_H264},
         "rtsp://10.0.0.5:554/h264",
         Transport::kRtspTcp},
        {"h264 over udp",
         {"10.0.0.5", 80, "", "", TRANSFER_RTPUDP, ST_H264},
         "rtsp://10.0.0.5:554/h264",
         Transport::kRtspUdp},
        {"mpeg4",
         {"cam.local", 80, "", "", TRANSFER_RTPTCP, ST_MPEG4},
         "rtsp://cam.local:554/mpeg4",
         Transport::kRtspTcp},
        {"mjpeg over rtsp",
         {"cam.local", 80, "", "", TRANSFER_RTPUDP, ST_MJPEG},
         "rtsp://cam.local:554/mjpeg",
         Transport::kRtspUdp},
        {"main",
         {"cam", 80, "", "", TRANSFER_RTPTCP, ST_MAIN},
         "rtsp://cam:554/main",
         Transport::kRtspTcp},
        {"sub",
         {"cam", 80, "", "", TRANSFER_RTPTCP, ST_SUB},
         "rtsp://cam:554/sub",
         Transport::kRtspTcp},
        {"unknown type: root",
         {"cam", 80, "", "", TRANSFER_RTPTCP, ST_UNKNOWN},
         "rtsp://cam:554/",
         Transport::kRtspTcp},
        {"address names the rtsp port",
         {"10.0.0.5:8554", 80, "", "", TRANSFER_RTPTCP, ST_H264},
         "rtsp://10.0.0.5:8554/h264",
         Transport::kRtspTcp},
        {"mjpeg over http on the camera port",
         {"10.0.0.5", 8080, "", "", TRANSFER_HTTP, ST_MJPEG},
         "http://10.0.0.5:8080/video.mjpg",
         Transport::kHttp},
        {"http without a port: 80",
         {"10.0.0.5", 0, "", "", TRANSFER_HTTP, ST_MJPEG},
         "http://10.0.0.5:80/video.mjpg",
         Transport::kHttp},
        {"rtsp tunnelled over http on the camera port",
         {"10.0.0.5", 8080, "", "", TRANSFER_HTTP, ST_H264},
         "rtsp://10.0.0.5:8080/h264",
         Transport::kRtspHttpTunnel},
        {"ipv6 literal",
         {"fe80::1", 80, "", "", TRANSFER_RTPTCP, ST_H264},
         "rtsp://[fe80::1]:554/h264",
         Transport::kRtspTcp},
        {"bracketed ipv6 with port",
         {"[::1]:9000", 80, "", "", TRANSFER_RTPTCP, ST_H264},
         "rtsp://[::1]:9000/h264",
         Transport::kRtspTcp},
        {"blanks around the address",
         {"  cam  ", 80, "", "", TRANSFER_RTPTCP, ST_H264},
         "rtsp://cam:554/h264",
         Transport::kRtspTcp},
        {"credentials",
         {"cam", 80, "admin", "1234", TRANSFER_RTPTCP, ST_H264},
         "rtsp://admin:1234@cam:554/h264",
         Transport::kRtspTcp},
        {"credentials escaped",
         {"cam", 80, "ad min", "p@ss:w/rd%?#ü", TRANSFER_HTTP, ST_MJPEG},
         "http://ad%20min:p%40ss%3Aw%2Frd%25%3F%23%C3%BC@cam:80/video.mjpg",
         Transport::kHttp},
        {"full rtsp url as it stands, credentials added",
         {"rtsp://cam:7070/live/ch0?x=1", 80, "u", "p w", TRANSFER_RTPUDP, ST_H264},
         "rtsp://u:p%20w@cam:7070/live/ch0?x=1",
         Transport::kRtspUdp},
        {"full url keeps its own credentials",
         {"rtsp://me:mine@cam/live", 80, "u", "p", TRANSFER_RTPTCP, ST_H264},
         "rtsp://me:mine@cam/live",
         Transport::kRtspTcp},
        {"full http url",
         {"HTTP://cam:81/snap.mjpg", 80, "", "", TRANSFER_RTPTCP, ST_MJPEG},
         "HTTP://cam:81/snap.mjpg",
         Transport::kHttp},
        {"full rtsp url over http tunnel",
         {"rtsp://cam/x", 80, "", "", TRANSFER_HTTP, ST_H264},
         "rtsp://cam/x",
         Transport::kRtspHttpTunnel},
    };
    const UrlTable table;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StreamTarget target = BuildStreamTarget(c.request, table);
        EXPECT_EQ(target.url, c.url);
        EXPECT_EQ(target.transport, c.transport);
    }
}

TEST(CamLinkUrl, AddressesThatWouldChangeMoreThanTheHostAreRefused) {
    const UrlTable table;
    for (const char* address : {"", "cam/evil", "user@cam", "cam?x", "cam#x", "cam:0", "cam:99999",
                                "cam:12ab", "[::1", "rtsp://", "a b", ":554"}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(BuildStreamTarget({address, 80, "u", "p", TRANSFER_RTPTCP, ST_H264}, table).url,
                  "");
    }
}

TEST(CamLinkUrl, PercentEncodeKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(PercentEncode("Az09-._~"), "Az09-._~");
    EXPECT_EQ(PercentEncode(":@/?#[]!$&'()*+,;= %"),
              "%3A%40%2F%3F%23%5B%5D%21%24%26%27%28%29%2A%2B%2C%3B%3D%20%25");
    EXPECT_EQ(PercentEncode("\xC3\xBC"), "%C3%BC");
}

TEST(CamLinkUrl, RedactedUrlsCarryNoCredentials) {
    EXPECT_EQ(RedactUrl("rtsp://admin:p%40ss@cam:554/h264"), "rtsp://***@cam:554/h264");
    EXPECT_EQ(RedactUrl("http://a@b@cam/x?u=v@w"), "http://***@cam/x?u=v@w");
    EXPECT_EQ(RedactUrl("rtsp://cam:554/h264"), "rtsp://cam:554/h264");
    const StreamTarget target =
        BuildStreamTarget({"cam", 80, "admin", "secret", TRANSFER_RTPTCP, ST_H264}, UrlTable{});
    EXPECT_EQ(target.Redacted().find("secret"), std::string::npos);
}

TEST(CamLinkSettings, FileOverridesDefaultsPerPlatform) {
    const CamLinkSettings s = ParseSettings(
        "; camlink settings\n"
        "[camlink]\nConnectTimeoutSec = 7\nSilenceTimeoutSec=999\nIoTimeoutSec=abc\n"
        "[Motion]\nEnabled=0\nSensitivity=9\n"
        "[url]\nPathH264=/stream/h264\nRtspPort=8554\n"
        "[url.PLATFORM_DM355]\nPathH264=ch0.h264\nHttpMjpegPath=/cgi-bin/mjpg\n");
    EXPECT_EQ(s.connectTimeoutSec, 7);
    EXPECT_EQ(s.silenceTimeoutSec, 300);  // clamped
    EXPECT_EQ(s.ioTimeoutSec, 5);         // not a number: default
    EXPECT_FALSE(s.motion.enabled);
    EXPECT_EQ(s.motion.sensitivity, 9);
    EXPECT_EQ(PathOf(s.TableFor(PLATFORM_DM6441), ST_H264), "stream/h264");
    EXPECT_EQ(s.TableFor(PLATFORM_DM6441).rtspPort, 8554);
    EXPECT_EQ(PathOf(s.TableFor(PLATFORM_DM355), ST_H264), "ch0.h264");
    EXPECT_EQ(s.TableFor(PLATFORM_DM355).rtspPort, 8554);
    EXPECT_EQ(s.TableFor(PLATFORM_DM355).httpMjpegPath, "cgi-bin/mjpg");
    EXPECT_EQ(PathOf(s.TableFor(PLATFORM_DM355), ST_MPEG4), "mpeg4");
    EXPECT_EQ(
        BuildStreamTarget({"cam", 80, "", "", TRANSFER_RTPTCP, ST_H264}, s.TableFor(PLATFORM_DM355))
            .url,
        "rtsp://cam:8554/ch0.h264");
}

TEST(CamLinkSettings, MissingFileGivesDefaults) {
    const CamLinkSettings s = LoadSettings("/nonexistent/camlink.ini");
    EXPECT_EQ(s.connectTimeoutSec, 15);
    EXPECT_TRUE(s.motion.enabled);
    EXPECT_EQ(s.TableFor(PLATFORM_AMBA288).rtspPort, 554);
}

}  // namespace
}  // namespace zeb::camlink
