// The Log route over real HTTP: the daily files newest first, the level, time and text
// filters, pages, bad parameters, the session, and nothing read but the day files.
#include "webserver/log_api.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <regex>

#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "webserver/fake_recorder.h"
#include "webserver/http_login.h"
#include "webserver/running_web_server.h"

namespace zeb::web {
namespace {

namespace fs = std::filesystem;

TEST(LogLevels, LinesAreClassifiedByTheirWords) {
    const struct {
        const char* text;
        LogLevel level;
    } cases[] = {
        {"", LogLevel::Trace},
        {"   ", LogLevel::Trace},
        {"CH[01] bChkReconnect is TRUE***********************", LogLevel::Trace},
        {"#01 : bCameraToken=1, bCameraOpen=1, bCameraConnect=0", LogLevel::Trace},
        {"1-8) Init_ZEBCameraSDK() failed.", LogLevel::Warning},
        {"CH[02] m_pNetOpen->Connect Error - 3", LogLevel::Warning},
        {"Ch 02: (-1031)", LogLevel::Warning},
        {"CH[03] stream lost", LogLevel::Warning},
        {"Restore refused, configuration unchanged: x", LogLevel::Warning},
        {"[01] 10.0.0.1:80 disconnected. -  OnCameraCloseSession()", LogLevel::Warning},
        {"Warning: Not found HDD information.", LogLevel::Warning},
        {"Return value: 101", LogLevel::Info},
        {"CH[01] Event Time : (13:30:05.000)", LogLevel::Info},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifyLogLine(c.text), c.level) << '"' << c.text << '"';
}

class LogApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string nvr = dir_ / "ZEB NVR";
        fs::create_directories(nvr + "/Log");
        fs::create_directories(nvr + "/Web/xml");
        test::WriteFile(nvr + "/Log/20261223.txt",
                        "<12-23 08:00:00> Start ZEB NVR \n"
                        "<12-23 09:30:00> CH[01] m_pNetOpen->Connect Error - 3 \n");
        test::WriteFile(nvr + "/Log/20261224.txt",
                        "<12-24 10:00:00> Camera Door connected \n"
                        "<12-24 10:00:01>  \n"
                        "<12-24 10:00:02> CH[01] bChkReconnect is TRUE******** \n"
                        "<12-24 11:15:00> CH[02] stream lost \n"
                        "<12-24 12:00:00> Return value: 101 \n");
        // Not a day file, and a day file that leads out of the folder: neither is read.
        test::WriteFile(nvr + "/Log/notes.txt", "<12-24 13:00:00> NOTES \n");
        test::WriteFile(dir_ / "outside.txt", "<12-25 13:00:00> OUTSIDE \n");
        fs::create_symlink(dir_ / "outside.txt", nvr + "/Log/20261225.txt");
        server_ = std::make_unique<test::RunningWebServer>(test::TestServerOptions(nvr), recorder_,
                                                           clock_);
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
        login_ =
            test::LogInOverHttp(*client_, "correct horse", "/api/setup", test::SetupCodeOf(nvr));
    }

    httplib::Result Get(const std::string& query) {
        return client_->Get(("/api/log" + query).c_str(), login_.Headers(false));
    }
    // The texts of the answer's lines, in order.
    std::vector<std::string> Texts(const std::string& query) {
        auto res = Get(query);
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(res->status, 200) << res->body;
        std::vector<std::string> out;
        static const std::regex text("\"text\":\"([^\"]*)\"");
        for (std::sregex_iterator it(res->body.begin(), res->body.end(), text), end; it != end;
             ++it) {
            std::string t = (*it)[1];
            // The one escape these lines need: JSON strings carry '>' as \u003e.
            for (std::size_t at; (at = t.find("\\u003e")) != std::string::npos;)
                t.replace(at, 6, ">");
            out.push_back(t);
        }
        return out;
    }

    test::TempDir dir_;
    test::FakeClock clock_;
    test::FakeRecorder recorder_;
    std::unique_ptr<test::RunningWebServer> server_;
    std::unique_ptr<httplib::Client> client_;
    test::WebLogin login_;
};

TEST_F(LogApiTest, NeedsASession) {
    auto res = client_->Get("/api/log");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(res->body.find("Start ZEB NVR"), std::string::npos);
}

TEST_F(LogApiTest, FiltersByLevelTimeAndText) {
    using V = std::vector<std::string>;
    const struct {
        const char* query;
        V texts;
    } cases[] = {
        {"", V{"Return value: 101", "CH[02] stream lost", "Camera Door connected",
               "CH[01] m_pNetOpen->Connect Error - 3", "Start ZEB NVR"}},
        {"?level=warning", V{"CH[02] stream lost", "CH[01] m_pNetOpen->Connect Error - 3"}},
        {"?level=all&from=2026-12-24",
         V{"Return value: 101", "CH[02] stream lost", "CH[01] bChkReconnect is TRUE********", "",
           "Camera Door connected"}},
        {"?from=2026-12-24T10:30&to=2026-12-24T11:15", V{"CH[02] stream lost"}},
        {"?to=2026-12-23", V{"CH[01] m_pNetOpen->Connect Error - 3", "Start ZEB NVR"}},
        {"?q=CONNECT", V{"Camera Door connected", "CH[01] m_pNetOpen->Connect Error - 3"}},
        {"?q=outside", V{}},
        {"?q=notes", V{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Texts(c.query), c.texts) << c.query;
    }
}

TEST_F(LogApiTest, PagesNewestFirstAndListsTheDays) {
    auto first = Get("?limit=2");
    ASSERT_TRUE(first);
    EXPECT_NE(first->body.find("\"more\":true"), std::string::npos);
    EXPECT_NE(first->body.find("\"days\":[\"2026-12-24\",\"2026-12-23\"]"), std::string::npos)
        << first->body;
    EXPECT_NE(first->body.find("{\"t\":\"2026-12-24 12:00:00\",\"level\":\"info\""),
              std::string::npos);
    EXPECT_EQ(Texts("?limit=2&page=1"),
              (std::vector<std::string>{"Camera Door connected",
                                        "CH[01] m_pNetOpen->Connect Error - 3"}));
    auto last = Get("?limit=2&page=2");
    ASSERT_TRUE(last);
    EXPECT_NE(last->body.find("\"more\":false"), std::string::npos);
    EXPECT_EQ(Texts("?limit=2&page=2"), (std::vector<std::string>{"Start ZEB NVR"}));
    EXPECT_EQ(Texts("?page=9"), (std::vector<std::string>{}));
}

TEST_F(LogApiTest, RefusesBadParameters) {
    for (const char* query :
         {"?from=../../etc/passwd", "?to=2026-12-24T25", "?from=2026-12-24T10:00:00Z",
          "?level=debug", "?limit=0", "?limit=501", "?page=-1", "?page=x"}) {
        auto res = Get(query);
        ASSERT_TRUE(res) << query;
        EXPECT_EQ(res->status, 400) << query;
        EXPECT_NE(res->body.find("\"ok\":false"), std::string::npos) << query;
    }
}

}  // namespace
}  // namespace zeb::web
