// The archive settings routes: the change checks, the secret kept but never returned, the file
// the recorder reads (mode 0600), the recorder's id, bad settings and the Test's answer.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>

#include "archive/archive_settings.h"
#include "archive/recorder_id.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "webserver/fake_recorder.h"
#include "webserver/http_login.h"
#include "webserver/running_web_server.h"
#include "webserver/store_server.h"

namespace zeb::test {
namespace {

TEST(ArchiveApi, SettingsAreSavedForTheRecorderAndTheSecretNeverComesBack) {
    SettingsServer web;
    httplib::Client& client = web.client;
    const WebLogin& login = web.login;
    const std::string file = web.Folder() + "/archive.conf";
    const std::string body = web.Get("/api/archive");
    EXPECT_NE(body.find("\"enabled\":false"), std::string::npos) << body;
    EXPECT_NE(body.find("\"verifyTls\":true"), std::string::npos) << body;
    // The install's id, made once and shown every time.
    const std::string id = archive::RecorderId(web.Folder());
    ASSERT_TRUE(archive::ValidRecorderId(id));
    EXPECT_NE(body.find("\"recorderId\":\"" + id + "\""), std::string::npos) << body;

    httplib::Params params{{"enabled", "1"},       {"endpoint", "https://rgw.lan:7480"},
                           {"region", "eu-1"},     {"bucket", "nvr-archive"},
                           {"accessKey", "AKIA1"}, {"secretKey", "very-secret-key"},
                           {"verifyTls", "0"},     {"maxBytesPerSec", "2000000"},
                           {"archiveDays", "90"},  {"publicUrl", "https://nvr1.lan:8443/"}};
    auto res = client.Post("/api/archive", login.Headers(false), params);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);  // no CSRF token
    for (const char* path : {"/api/archive", "/api/archive/test"}) {
        res = client.Post(path, params);
        ASSERT_TRUE(res);
        EXPECT_NE(res->status, 200) << path;  // no session
    }
    res = client.Post("/api/archive", login.Headers(), params);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->body.find("very-secret-key"), std::string::npos);
    EXPECT_NE(res->body.find("\"secretKeySet\":true"), std::string::npos) << res->body;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    archive::ArchiveSettings saved = archive::LoadArchiveSettings(file);
    EXPECT_TRUE(saved.enabled);
    EXPECT_EQ(saved.bucket, "nvr-archive");
    EXPECT_EQ(saved.secretKey, "very-secret-key");
    EXPECT_FALSE(saved.verifyTls);
    EXPECT_EQ(saved.maxBytesPerSec, 2000000);
    EXPECT_EQ(saved.archiveDays, 90);
    EXPECT_EQ(saved.publicUrl, "https://nvr1.lan:8443/");
    EXPECT_NE(res->body.find("\"publicUrl\":\"https://nvr1.lan:8443/\""), std::string::npos);
    res = client.Get("/api/archive", login.Headers(false));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body.find("very-secret-key"), std::string::npos);

    // A blank secret keeps the stored one.
    params.erase(params.find("secretKey"));
    params.emplace("secretKey", "");
    res = client.Post("/api/archive", login.Headers(), params);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(archive::LoadArchiveSettings(file).secretKey, "very-secret-key");

    // The Test answers in words with whatever client is built, never with the secret.
    res = client.Post("/api/archive/test", login.Headers(), params);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_NE(res->body.find("\"answer\":\""), std::string::npos) << res->body;
    EXPECT_EQ(res->body.find("very-secret-key"), std::string::npos);

    const struct {
        httplib::Params form;
        std::string error;
    } bad[] = {
        {{{"enabled", "1"}, {"endpoint", "https://rgw.lan"}, {"bucket", "nvr"}},
         "Give the access key and the secret key."},
        {{{"endpoint", "rgw.lan"}},
         "Give the endpoint as https://host or https://host:port, without a path."},
        {{{"bucket", "Bad_Bucket"}},
         "Give the bucket as 3 to 63 lower-case letters, digits, dots or hyphens."},
        {{{"archiveDays", "many"}},
         "Give the bandwidth cap and the archive days as whole numbers."},
        {{{"maxBytesPerSec", "-5"}},
         "Give the bandwidth cap and the archive days as whole numbers."},
        {{{"publicUrl", "javascript:alert(1)"}},
         "Give the public address as http://host:port/ or https://host:port/."},
    };
    for (const auto& b : bad) {
        httplib::Params form = b.form;
        form.emplace("secretKeyClear", "1");
        res = client.Post("/api/archive", login.Headers(), form);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << res->body;
        EXPECT_NE(res->body.find(b.error), std::string::npos) << res->body;
    }
    // A test needs the whole connection.
    res = client.Post("/api/archive/test", login.Headers(),
                      httplib::Params{{"endpoint", "https://rgw.lan"}, {"secretKeyClear", "1"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << res->body;
    EXPECT_NE(res->body.find("Give the bucket."), std::string::npos) << res->body;
    EXPECT_EQ(archive::LoadArchiveSettings(file).secretKey, "very-secret-key");  // unchanged
}

}  // namespace
}  // namespace zeb::test
