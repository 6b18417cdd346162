// The library's parsers and rules without a camera: envelopes, faults, the
// security token, times, discovery answers, service addresses, notifications.
#include <gtest/gtest.h>

#include "onvif/address.h"
#include "onvif/camera.h"
#include "onvif/discovery.h"
#include "onvif/envelope.h"
#include "onvif/events.h"
#include "onvif/soap.h"

namespace zeb::onvif {
namespace {

std::string Env(const std::string& body, const std::string& header = "") {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\">" +
           (header.empty() ? std::string() : "<s:Header>" + header + "</s:Header>") + "<s:Body>" +
           body + "</s:Body></s:Envelope>";
}

TEST(Envelope, RefusesWhatIsNoPlainEnvelope) {
    struct Case {
        const char* name;
        std::string text;
        int code;
    };
    std::string deep = "<x>";
    for (int i = 0; i < 60; ++i) deep = "<x>" + deep + "</x>";
    const Case cases[] = {
        {"plain envelope", Env("<Answer>ok</Answer>"), kOk},
        {"empty", "", kErrMalformed},
        {"not XML", "HTTP/1.1 200 OK", kErrMalformed},
        {"truncated", Env("<Answer>ok</Answer>").substr(0, 80), kErrMalformed},
        {"other root", "<Envelope><Body/></Envelope>", kErrMalformed},
        {"no body", "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"/>",
         kErrMalformed},
        {"document type", "<!DOCTYPE s:Envelope []>" + Env("<a/>"), kErrMalformed},
        {"entity declaration",
         "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e \"boom\">]>" + Env("<a>&e;</a>"),
         kErrMalformed},
        {"external entity",
         "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + Env("<a>&e;</a>"),
         kErrMalformed},
        {"undeclared entity", Env("<a>&e;</a>"), kErrMalformed},
        {"nested too deeply", Env(deep), kErrMalformed},
        {"too large", Env(std::string(2 * 1024 * 1024, ' ')), kErrTooLarge},
    };
    for (const Case& c : cases) {
        Envelope env;
        std::string why;
        EXPECT_EQ(ParseEnvelope(c.text, {}, &env, &why), c.code) << c.name << ": " << why;
        if (c.code != kOk) {
            EXPECT_FALSE(why.empty()) << c.name;
        }
    }
}

TEST(Envelope, TreeByLocalNames) {
    Envelope env;
    ASSERT_EQ(
        ParseEnvelope(Env("<r:Answer xmlns:r=\"urn:r\" token=\"t1\"> <r:V>  one &amp; two </r:V>"
                          "<r:V>2</r:V></r:Answer>",
                          "<a:RelatesTo>urn:x</a:RelatesTo>"),
                      {}, &env, nullptr),
        kOk);
    const Element* answer = env.body.Child("Answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->ns, "urn:r");
    EXPECT_EQ(answer->Attribute("token"), "t1");
    EXPECT_EQ(answer->Children("V").size(), 2u);
    EXPECT_EQ(env.body.FindText("V"), "one & two");
    EXPECT_EQ(env.header.FindText("RelatesTo"), "urn:x");
    EXPECT_EQ(env.body.FindText("Missing"), "");
}

TEST(Envelope, FaultsBecomeReasons) {
    struct Case {
        const char* name;
        std::string fault;
        int code;
        const char* reason;
    };
    auto f12 = [](const std::string& sub, const std::string& text) {
        return "<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>ter:A</s:Value>"
               "<s:Subcode><s:Value>" +
               sub +
               "</s:Value></s:Subcode></s:Subcode></s:Code><s:Reason>"
               "<s:Text xml:lang=\"en\">" +
               text + "</s:Text></s:Reason></s:Fault>";
    };
    const Case cases[] = {
        {"not authorized", f12("ter:NotAuthorized", "Sender not authorized"), kErrAuth,
         "camera refused the credentials (ter:NotAuthorized)"},
        {"failed authentication", f12("wsse:FailedAuthentication", "no"), kErrAuth,
         "camera refused the credentials (wsse:FailedAuthentication)"},
        {"other fault", f12("ter:NoProfile", "No such profile"), kErrFault,
         "camera answered a SOAP fault: No such profile (ter:NoProfile)"},
        {"control characters cleaned", f12("ter:X", "bad\t\ntext"), kErrFault,
         "camera answered a SOAP fault: badtext (ter:X)"},
        {"SOAP 1.1",
         "<s:Fault><faultcode>s:Client</faultcode><faultstring>Nope</faultstring></s:Fault>",
         kErrFault, "camera answered a SOAP fault: Nope (s:Client)"},
    };
    for (const Case& c : cases) {
        Envelope env;
        ASSERT_EQ(ParseEnvelope(Env(c.fault), {}, &env, nullptr), kOk) << c.name;
        SoapFault fault;
        ASSERT_TRUE(FindFault(env.body, &fault)) << c.name;
        Status s = FaultStatus(fault);
        EXPECT_EQ(s.code, c.code) << c.name;
        EXPECT_EQ(s.reason, c.reason) << c.name;
    }
    Envelope plain;
    ASSERT_EQ(ParseEnvelope(Env("<ok/>"), {}, &plain, nullptr), kOk);
    EXPECT_FALSE(FindFault(plain.body, nullptr));
}

TEST(Security, PasswordDigestAndToken) {
    // Base64(SHA-1(nonce + created + password)), the UsernameToken profile's rule.
    EXPECT_EQ(PasswordDigest("0123456789abcdef", "2024-05-01T12:00:00.000Z", "secret"),
              "je3T4O8Ly/Ldeqa05/R/+Mjnftw=");
    CameraTarget target;
    target.credentials = {"ad<min", "pass&word"};
    SoapClient soap(target);
    SoapRequest request{"http://192.168.1.2/onvif/device_service", "urn:a", "<x/>"};
    std::string env = soap.BuildEnvelope(request);
    EXPECT_NE(env.find("<wsse:Username>ad&lt;min</wsse:Username>"), std::string::npos);
    EXPECT_NE(env.find("#PasswordDigest"), std::string::npos);
    EXPECT_EQ(env.find("pass&word"), std::string::npos) << "the password never goes in the clear";
    EXPECT_EQ(env.find("wsa:To"), std::string::npos);
    request.secure = false;
    request.addressing = true;
    env = soap.BuildEnvelope(request);
    EXPECT_EQ(env.find("UsernameToken"), std::string::npos);
    EXPECT_NE(
        env.find("<wsa:To s:mustUnderstand=\"1\">http://192.168.1.2/onvif/device_service</wsa:To>"),
        std::string::npos);
}

TEST(Security, TokenTimeFollowsTheCameraClock) {
    CameraTarget target;
    target.credentials = {"admin", "x"};
    SoapClient soap(target);
    soap.SetClockOffsetMs(-3600 * 1000LL);
    const std::string env = soap.BuildEnvelope({"http://192.168.1.2/", "urn:a", "<x/>"});
    const auto at = env.find("<wsu:Created>");
    ASSERT_NE(at, std::string::npos);
    auto created = ParseUtc(env.substr(at + 13, 24));
    ASSERT_TRUE(created);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    EXPECT_NEAR(static_cast<double>(now - *created), 3600e3, 60e3);
}

TEST(Times, XsDateTime) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2024-05-01T12:00:00.250Z", 1714564800250},
        {"2024-05-01T12:00:00.5Z", 1714564800500},
        {"2024-05-01T12:00:00", 1714564800000},
        {"2024-05-01T14:00:00+02:00", 1714564800000},
        {"2024-05-01T11:30:00-00:30", 1714564800000},
        {"2024-05-01", std::nullopt},
        {"2024-13-01T12:00:00Z", std::nullopt},
        {"2024-05-01T12:00:00.Z", std::nullopt},
        {"2024-05-01T12:00:00Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseUtc(c.text), c.ms) << c.text;
    EXPECT_EQ(FormatUtc(1714564800250), "2024-05-01T12:00:00.250Z");
    EXPECT_EQ(Duration(60), "PT60S");
}

TEST(Addresses, OnlyTheCameraItself) {
    struct Case {
        const char* url;
        bool allowLoopback;
        int code;
    };
    const std::vector<std::string> own = {"192.168.1.10"};
    const Case cases[] = {
        {"http://192.168.1.20/onvif/device_service", false, kOk},
        {"http://192.168.1.20:8080/onvif/device_service", false, kOk},
        {"http://192.168.1.10/onvif/device_service", false, kErrRefused},
        {"http://127.0.0.1/onvif/device_service", false, kErrRefused},
        {"http://127.0.0.1:8000/onvif/device_service", true, kOk},
        {"http://camera.local/onvif/device_service", false, kErrRefused},
        {"http://admin:pw@192.168.1.20/onvif/device_service", false, kErrRefused},
        {"https://192.168.1.20/onvif/device_service", false, kErrRefused},
        {"htvp://192.168.1.20/onvif/device_service", false, kErrRefused},
        {"HTTP://192.168.1.20/onvif/device_service", false, kOk},
        {"192.168.1.20", false, kErrRefused},
    };
    for (const Case& c : cases) {
        AddressPolicy policy{c.allowLoopback, own};
        EXPECT_EQ(CheckDeviceUrl(c.url, policy).code, c.code) << c.url;
    }
}

TEST(Addresses, ServiceAddressesMoveOntoTheDeviceHost) {
    const std::string device = "http://192.168.1.20:8080/onvif/device_service";
    struct Case {
        const char* given;
        std::optional<std::string> moved;
    };
    const Case cases[] = {
        {"http://192.168.1.20:8080/onvif/media", "http://192.168.1.20:8080/onvif/media"},
        {"http://10.0.0.5/onvif/media", "http://192.168.1.20/onvif/media"},
        {"http://127.0.0.1:80/admin", "http://192.168.1.20:80/admin"},
        {"rtsp://user:pw@10.0.0.5:554/main?x=1", "rtsp://192.168.1.20:554/main?x=1"},
        {"http://[fe80::1]:81/e", "http://192.168.1.20:81/e"},
        {"rtsp://cam", "rtsp://192.168.1.20/"},
        {"/relative/path", std::nullopt},
        {"http://host:notaport/x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(OnCameraHost(c.given, device), c.moved) << c.given;
}

std::string Match(const std::string& uuid, const std::string& xaddrs,
                  const std::string& types = "dn:NetworkVideoTransmitter") {
    return "<d:ProbeMatch><a:EndpointReference><a:Address>" + uuid +
           "</a:Address></a:EndpointReference><d:Types>" + types +
           "</d:Types><d:Scopes>onvif://www.onvif.org/name/Front%20Door "
           "onvif://www.onvif.org/hardware/IPC-1 onvif://www.onvif.org/location/Yard</d:Scopes>"
           "<d:XAddrs>" +
           xaddrs + "</d:XAddrs></d:ProbeMatch>";
}

std::string Matches(const std::string& relatesTo, const std::string& matches) {
    return Env("<d:ProbeMatches xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">" +
                   matches + "</d:ProbeMatches>",
               "<a:RelatesTo>" + relatesTo + "</a:RelatesTo>");
}

TEST(Discovery, ProbeMatchesKeepOnlyTheSendersAddresses) {
    const std::vector<std::string> own = {"192.168.1.10"};
    const std::string sender = "192.168.1.20";
    struct Case {
        const char* name;
        std::string datagram;
        std::vector<std::string> xaddrs;  // of the one device found; empty: none
    };
    const Case cases[] = {
        {"plain",
         Matches("urn:p", Match("urn:uuid:1", "http://192.168.1.20/onvif/device_service")),
         {"http://192.168.1.20/onvif/device_service"}},
        {"other hosts dropped",
         Matches("urn:p", Match("urn:uuid:1",
                                "http://10.0.0.9/onvif/device_service http://192.168.1.20:8080/d "
                                "http://127.0.0.1/d http://192.168.1.10/d http://[fe80::1]/d "
                                "htvp://192.168.1.20/d rtsp://192.168.1.20/d")),
         {"http://192.168.1.20:8080/d"}},
        {"nothing left", Matches("urn:p", Match("urn:uuid:1", "http://10.0.0.9/d")), {}},
        {"another probe's answer",
         Matches("urn:other", Match("urn:uuid:1", "http://192.168.1.20/d")),
         {}},
        {"no transmitter",
         Matches("urn:p", Match("urn:uuid:1", "http://192.168.1.20/d", "dn:Printer")),
         {}},
        {"no endpoint", Matches("urn:p", Match("", "http://192.168.1.20/d")), {}},
        {"entity in the answer",
         "<!DOCTYPE x [<!ENTITY e \"http://192.168.1.20/d\">]>" +
             Matches("urn:p", Match("urn:uuid:1", "&e;")),
         {}},
    };
    for (const Case& c : cases) {
        std::vector<DiscoveredDevice> found;
        ParseProbeMatches(c.datagram, "urn:p", sender, own, false, &found);
        if (c.xaddrs.empty()) {
            EXPECT_TRUE(found.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.name;
        EXPECT_EQ(found[0].xaddrs, c.xaddrs) << c.name;
        EXPECT_EQ(found[0].endpoint, "urn:uuid:1");
        EXPECT_EQ(found[0].name, "Front Door");
        EXPECT_EQ(found[0].hardware, "IPC-1");
        EXPECT_EQ(found[0].location, "Yard");
        EXPECT_EQ(found[0].sender, sender);
    }
    EXPECT_NE(ProbeEnvelope("urn:p").find("dn:NetworkVideoTransmitter"), std::string::npos);
}

TEST(Discovery, DuplicatesMerge) {
    std::vector<DiscoveredDevice> list;
    MergeDevice(list,
                {"urn:uuid:1", {"http://192.168.1.20/a"}, {"s1"}, "", "", "", "192.168.1.20"});
    MergeDevice(list, {"urn:uuid:1",
                       {"http://192.168.1.20/a", "http://192.168.1.20/b"},
                       {"s2"},
                       "Name",
                       "",
                       "",
                       "192.168.1.20"});
    MergeDevice(list, {"urn:uuid:2", {"http://192.168.1.21/a"}, {}, "", "", "", "192.168.1.21"});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].xaddrs.size(), 2u);
    EXPECT_EQ(list[0].scopes, (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(list[0].name, "Name");
}

TEST(Media, ProfilesAndServices) {
    Envelope env;
    ASSERT_EQ(
        ParseEnvelope(
            Env("<trt:GetProfilesResponse xmlns:trt=\"urn:trt\" xmlns:tt=\"urn:tt\">"
                "<trt:Profiles token=\"main\"><tt:Name>Main</tt:Name><tt:VideoEncoderConfiguration>"
                "<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width>"
                "<tt:Height>1080</tt:Height></tt:Resolution></tt:VideoEncoderConfiguration>"
                "</trt:Profiles><trt:Profiles><tt:Name>no token</tt:Name></trt:Profiles>"
                "</trt:GetProfilesResponse>"),
            {}, &env, nullptr),
        kOk);
    auto profiles = ParseProfiles(env.body, false);
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].token, "main");
    EXPECT_EQ(profiles[0].name, "Main");
    EXPECT_EQ(profiles[0].encoding, "H264");
    EXPECT_EQ(profiles[0].width, 1920);
    EXPECT_EQ(profiles[0].height, 1080);

    ASSERT_EQ(ParseEnvelope(Env("<c:GetCapabilitiesResponse xmlns:c=\"urn:c\"><c:Capabilities>"
                                "<c:Media><c:XAddr>http://10.1.1.1/media</c:XAddr></c:Media>"
                                "<c:Events><c:XAddr>http://10.1.1.1/events</c:XAddr>"
                                "<c:WSPullPointSupport>true</c:WSPullPointSupport></c:Events>"
                                "</c:Capabilities></c:GetCapabilitiesResponse>"),
                            {}, &env, nullptr),
              kOk);
    CameraServices s = ParseServices(env.body, "http://192.168.1.20/onvif/device_service");
    EXPECT_EQ(s.media, "http://192.168.1.20/media");
    EXPECT_EQ(s.events, "http://192.168.1.20/events");
    EXPECT_TRUE(s.pullPoint);
}

TEST(Events, MotionAndInputTopics) {
    auto msg = [](const std::string& topic, const std::string& item, const std::string& value,
                  const std::string& time = "2024-05-01T12:00:00Z") {
        return "<n:NotificationMessage><n:Topic>" + topic +
               "</n:Topic><n:Message><t:Message UtcTime=\"" + time +
               "\"><t:Source><t:SimpleItem Name=\"Src\" Value=\"vs0\"/></t:Source><t:Data>"
               "<t:SimpleItem Name=\"" +
               item + "\" Value=\"" + value +
               "\"/></t:Data></t:Message></n:Message></n:NotificationMessage>";
    };
    Envelope env;
    ASSERT_EQ(
        ParseEnvelope(
            Env("<e:PullMessagesResponse xmlns:e=\"urn:e\" xmlns:n=\"urn:n\" xmlns:t=\"urn:t\">" +
                msg("tns1:RuleEngine/CellMotionDetector/Motion", "IsMotion", "true") +
                msg("tns1:VideoSource/MotionAlarm", "State", "false") +
                msg("x:Device/Trigger/DigitalInput", "LogicalState", "1") +
                msg("tns1:VideoSource/ImageTooDark", "State", "true") +
                msg("tns1:RuleEngine/CellMotionDetector/Motion", "IsMotion", "maybe") +
                "</e:PullMessagesResponse>"),
            {}, &env, nullptr),
        kOk);
    auto events = ParseNotifications(env.body, 2000);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, CameraEvent::Kind::kMotion);
    EXPECT_TRUE(events[0].active);
    EXPECT_EQ(events[0].utcMs, 1714564800000 - 2000) << "the camera's time on our clock";
    EXPECT_EQ(events[0].source, "vs0");
    EXPECT_EQ(events[1].kind, CameraEvent::Kind::kMotion);
    EXPECT_FALSE(events[1].active);
    EXPECT_EQ(events[2].kind, CameraEvent::Kind::kInput);
    EXPECT_TRUE(events[2].active);
    EXPECT_EQ(events[2].topic, "x:Device/Trigger/DigitalInput");
}

}  // namespace
}  // namespace zeb::onvif
