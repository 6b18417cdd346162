#include "webserver/command_text.h"

#include <gtest/gtest.h>

namespace zeb::web {
namespace {

DeviceFields Camera() {
    DeviceFields f;
    f.mode = 1;
    f.chNo = 3;
    f.camName = "Gate";
    f.camAddr = "192.168.1.20";
    f.camPort = 80;
    f.camDesc = "";
    f.camManufacture = "ZEB";
    f.camModel = "Z100";
    f.streamMethod = "RTSP";
    f.streamCodec = "H264";
    f.userID = "admin";
    f.userPW = "secret";
    return f;
}

TEST(DeviceCommand, CarriesEveryFieldInOrder) {
    EXPECT_EQ(BuildDeviceCommand(Camera()).text,
              "act=Device&Mode=1&ChNo=3&CamName=Gate&CamAddr=192.168.1.20&CamPort=80&CamDesc=&"
              "CamManufacture=ZEB"
              "&CamModel=Z100&StreamMethod=RTSP&StreamCodec=H264&UserID=admin&UserPW=secret");
}

TEST(DeviceCommand, RemoveCarriesOnlyTheChannel) {
    DeviceFields f = Camera();
    f.mode = 3;
    f.chNo = 5;
    EXPECT_EQ(BuildDeviceCommand(f).text, "act=Device&Mode=3&ChNo=5");
}

TEST(DeviceCommand, HostileNamesAreEncoded) {
    struct Case {
        const char* name;
        std::string camName;
        std::string encoded;
    } cases[] = {
        {"ampersand and equals", "a&b=c", "a%26b%3Dc"},
        {"percent", "100%", "100%25"},
        {"plus is not a blank", "a+b c", "a%2Bb%20c"},
        {"quotes", "\"x\" 'y'", "%22x%22%20%27y%27"},
        {"non-ascii", "Caf\xC3\xA9", "Caf%C3%A9"},
        {"smuggled field", "x&UserPW=evil", "x%26UserPW%3Devil"},
        {"unreserved stays", "Cam-1_a.b~", "Cam-1_a.b~"},
    };
    for (const Case& c : cases) {
        DeviceFields f = Camera();
        f.camName = c.camName;
        f.camDesc = c.camName;
        CommandText t = BuildDeviceCommand(f);
        ASSERT_TRUE(t.ok()) << c.name;
        EXPECT_NE(t.text.find("&CamName=" + c.encoded + "&CamAddr="), std::string::npos)
            << c.name << ": " << t.text;
        EXPECT_NE(t.text.find("&CamDesc=" + c.encoded + "&CamManufacture="), std::string::npos)
            << c.name;
        EXPECT_EQ(PercentDecode(c.encoded), c.camName) << c.name;
    }
}

TEST(DeviceCommand, RefusesWhatCannotTravel) {
    struct Case {
        const char* name;
        void (*change)(DeviceFields&);
    } cases[] = {
        {"& in password", [](DeviceFields& f) { f.userPW = "a&b"; }},
        {"= in password", [](DeviceFields& f) { f.userPW = "a=b"; }},
        {"& in address", [](DeviceFields& f) { f.camAddr = "rtsp://h/s?a=1&b=2"; }},
        {"newline in user", [](DeviceFields& f) { f.userID = "a\nb"; }},
        {"NUL in model", [](DeviceFields& f) { f.camModel = std::string("a\0b", 3); }},
        {"long password", [](DeviceFields& f) { f.userPW = std::string(256, 'x'); }},
        {"long encoded name", [](DeviceFields& f) { f.camName = std::string(86, '&'); }},
        {"channel 0", [](DeviceFields& f) { f.chNo = 0; }},
        {"channel 33", [](DeviceFields& f) { f.chNo = 33; }},
        {"mode 4", [](DeviceFields& f) { f.mode = 4; }},
        {"port 0", [](DeviceFields& f) { f.camPort = 0; }},
        {"no address", [](DeviceFields& f) { f.camAddr.clear(); }},
    };
    for (const Case& c : cases) {
        DeviceFields f = Camera();
        c.change(f);
        CommandText t = BuildDeviceCommand(f);
        EXPECT_FALSE(t.ok()) << c.name;
        EXPECT_TRUE(t.text.empty()) << c.name;
    }
    DeviceFields f = Camera();
    f.camName = std::string(85, '&');  // 255 bytes once encoded
    f.userPW = std::string(255, 'x') + "";
    f.userPW[0] = '%';  // a plain value may hold "%": the recorder does not decode it
    EXPECT_TRUE(BuildDeviceCommand(f).ok());
}

TEST(OtherCommands, Texts) {
    StorageFields s{"CD", "10", 1};
    EXPECT_EQ(BuildStorageCommand(s).text, "act=Storage&DrvName=CD&DrvEn=10&DiskRecyleEn=1");

    ScheduleFields sc;
    sc.chNo = 2;
    sc.days[0] = std::string(24, '1');
    sc.days[6] = std::string(12, '0') + std::string(12, '2');
    EXPECT_EQ(BuildScheduleCommand(sc).text, "act=Schedule&ChNo=2&W1=" + std::string(24, '1') +
                                                 "&W2=&W3=&W4=&W5=&W6=&W7=" + sc.days[6]);
    sc.withEventTimes = true;
    sc.preEn = 1;
    sc.preValue = 5;
    sc.postEn = 1;
    sc.postValue = 30;
    EXPECT_NE(BuildScheduleCommand(sc).text.find("&PreEn=1&PreValue=5&PostEn=1&PostValue=30"),
              std::string::npos);

    SystemFields sys{8080, 9000, 1, "my-cam", "user", "p%w"};
    EXPECT_EQ(
        BuildSystemCommand(sys).text,
        "act=System&WebPort=8080&RemotePort=9000&DDNSEn=1&DDNSName=my-cam&DDNSID=user&DDNSPW=p%w");
    EXPECT_EQ(BuildSearchCommand().text, "act=SearchDevice");
    EXPECT_EQ(BuildRestoreCommand("/home/u/ZEB NVR/WebServer/restore").text,
              "act=Restore&Folder=%2Fhome%2Fu%2FZEB%20NVR%2FWebServer%2Frestore");
}

TEST(OtherCommands, RefusedValues) {
    EXPECT_FALSE(BuildStorageCommand({"CD", "1", 0}).ok());
    EXPECT_FALSE(BuildStorageCommand({"C&", "11", 0}).ok());
    EXPECT_FALSE(BuildStorageCommand({"CD", "12", 0}).ok());
    ScheduleFields sc;
    sc.days[3] = std::string(24, '3');
    EXPECT_FALSE(BuildScheduleCommand(sc).ok());
    sc.days[3] = std::string(23, '1');
    EXPECT_FALSE(BuildScheduleCommand(sc).ok());
    EXPECT_FALSE(BuildSystemCommand({0, 9000, 0, "", "", ""}).ok());
    EXPECT_FALSE(BuildSystemCommand({80, 9000, 0, "a.b", "", ""}).ok());
    EXPECT_FALSE(BuildSystemCommand({80, 9000, 1, "host", "id", "pw&DDNSEn=0"}).ok());
    EXPECT_FALSE(BuildRestoreCommand("relative").ok());
}

TEST(Answers, MeaningPerCommand) {
    struct Case {
        Command command;
        std::intptr_t answer;
        bool success;
        const char* meaning;
    } cases[] = {
        {Command::Device, 101, true, "Camera added and saved."},
        {Command::Device, 103, true, "Camera removed and saved."},
        {Command::Device, -105, false, "The camera did not answer within 2 seconds"},
        {Command::Device, -108, false, "The channel number is above 32."},
        {Command::Device, -104, false, "could not read device.xml"},
        {Command::Device, -107, false, "could not re-indent"},
        {Command::Storage, 201, true, "Drive settings saved"},
        {Command::Storage, -203, false, "could not save storage.xml"},
        {Command::Schedule, 401, true, "Schedule saved and applied."},
        {Command::Schedule, -406, true, "next full hour"},
        {Command::Schedule, -402, false, "not take the text as a schedule"},
        {Command::System, 501, true, "System settings saved."},
        {Command::System, -504, false, "could not save system.xml"},
        {Command::System, -12, false, "dynamic-DNS registration failed"},
        {Command::SearchDevice, 1001, true, "Camera search started"},
        {Command::SearchDevice, -1005, false, "no device finder"},
        {Command::Restore, 601, true, "restarts now"},
        {Command::Storage, 77, false, "unexpected code 77"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnswerIsSuccess(c.command, c.answer), c.success) << c.answer;
        EXPECT_NE(AnswerMeaning(c.command, c.answer).find(c.meaning), std::string::npos)
            << c.answer << ": " << AnswerMeaning(c.command, c.answer);
    }
}

TEST(Logs, PasswordsAreMasked) {
    EXPECT_EQ(MaskSecrets("act=Device&UserID=a&UserPW=secret&CamPort=1"),
              "act=Device&UserID=a&UserPW=***&CamPort=1");
    EXPECT_EQ(MaskSecrets("act=System&DDNSPW=x"), "act=System&DDNSPW=***");
}

TEST(Parse, StrictIntegers) {
    EXPECT_EQ(ParseInt("32", 1, 32), 32);
    EXPECT_FALSE(ParseInt("33", 1, 32));
    EXPECT_FALSE(ParseInt("3x", 1, 32));
    EXPECT_FALSE(ParseInt("", 1, 32));
    EXPECT_FALSE(ParseInt("99999999999999", 1, 32));
}

}  // namespace
}  // namespace zeb::web
