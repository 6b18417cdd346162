// /api/fleet's answer: every registration of the bucket, stale ones marked, hostile objects
// left out or cleaned, nothing of them able to reach a page as markup.
#include <gtest/gtest.h>

#include <string>

#include "archive/fleet.h"
#include "support/fake_object_store.h"
#include "webserver/fleet_api.h"

namespace zeb::test {
namespace {

constexpr char kSelf[] = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
constexpr char kOther[] = "11111111-2222-4333-8444-555555555555";
constexpr char kHostile[] = "aaaaaaaa-bbbb-4ccc-9ddd-eeeeeeeeeeee";
constexpr std::int64_t kNow = 1766570400;

void Register(FakeObjectStore& store, const archive::FleetRegistration& r) {
    store.PutText(archive::FleetKey(r.id), archive::FleetRegistrationJson(r));
}

std::string Answer(FakeObjectStore& store) {
    std::string body;
    std::string error;
    EXPECT_TRUE(web::FleetAnswer(store, kSelf, kNow, body, error)) << error;
    return body;
}

TEST(FleetApi, ListsRegistrationsAndMarksStaleOnes) {
    FakeObjectStore store;
    Register(store, {kSelf,
                     "B yard",
                     "http://10.0.0.1:8080/",
                     "rtsp://10.0.0.1:8554",
                     kNow - 10,
                     {{1, "Gate", true, true}}});
    Register(store, {kOther, "A dock", "https://10.0.0.2/", "", kNow - 181, {}});
    const std::string body = Answer(store);
    EXPECT_EQ(body,
              std::string("{\"ok\":true,\"enabled\":true,\"self\":\"") + kSelf +
                  "\",\"now\":1766570400,\"refused\":0,\"recorders\":["
                  "{\"id\":\"" +
                  kOther +
                  "\",\"name\":\"A dock\",\"url\":\"https://10.0.0.2/\",\"relay\":\"\","
                  "\"lastSeenUtc\":1766570219,\"channels\":[],\"stale\":true,\"self\":false},"
                  "{\"id\":\"" +
                  kSelf +
                  "\",\"name\":\"B yard\",\"url\":\"http://10.0.0.1:8080/\","
                  "\"relay\":\"rtsp://10.0.0.1:8554\",\"lastSeenUtc\":1766570390,\"channels\":["
                  "{\"number\":1,\"camera\":\"Gate\",\"connected\":true,\"recording\":true}],"
                  "\"stale\":false,\"self\":true}]}");
    // Exactly at the limit is not yet stale.
    Register(store, {kOther, "A dock", "", "", kNow - 180, {}});
    EXPECT_NE(Answer(store).find("\"stale\":false,\"self\":false"), std::string::npos);
}

TEST(FleetApi, HostileObjectsLeftOutOrCleaned) {
    FakeObjectStore store;
    Register(store, {kSelf, "Mine", "", "", kNow, {}});
    store.PutText("fleet/44444444-2222-4333-8444-555555555555.json",
                  std::string(archive::kMaxFleetObjectBytes + 1, ' ') + "{}");  // huge
    store.PutText("fleet/22222222-2222-4333-8444-555555555555.json", "<html>not json");
    store.PutText("fleet/notes.txt", "x");
    // Named for one recorder, claiming to be another.
    Register(store, {kOther, "Other", "", "", kNow, {}});
    store.PutText("fleet/33333333-2222-4333-8444-555555555555.json",
                  archive::FleetRegistrationJson({kOther, "Impostor", "", "", kNow, {}}));
    store.PutText(archive::FleetKey(kHostile),
                  std::string("{\"id\":\"") + kHostile +
                      "\",\"name\":\"<script>alert(1)</script>\",\"url\":\"javascript:alert(1)\","
                      "\"relay\":\"rtsp://x/\\\"><img src=x>\",\"lastSeenUtc\":1766570400,"
                      "\"channels\":[{\"number\":1,\"camera\":\"</script><b onload=x>\"}]}");
    const std::string body = Answer(store);
    EXPECT_NE(body.find("\"refused\":4,"), std::string::npos) << body;
    EXPECT_EQ(body.find("Impostor"), std::string::npos);
    EXPECT_NE(body.find(kOther), std::string::npos);  // its own, valid registration is kept
    EXPECT_EQ(body.find('<'), std::string::npos) << body;
    EXPECT_EQ(body.find('>'), std::string::npos) << body;
    EXPECT_EQ(body.find("javascript"), std::string::npos) << body;
    EXPECT_NE(body.find("\\u003cscript\\u003ealert(1)\\u003c/script\\u003e"), std::string::npos)
        << body;
}

TEST(FleetApi, AServerErrorIsTriedOnceMoreThenThatObjectLeftOut) {
    FakeObjectStore store;
    Register(store, {kSelf, "Mine", "", "", kNow, {}});
    Register(store, {kOther, "Other", "", "", kNow, {}});
    store.FailReads(archive::FleetKey(kSelf), 1);   // met its owner's rewrite once
    store.FailReads(archive::FleetKey(kOther), 2);  // twice: left out
    const std::string body = Answer(store);
    EXPECT_NE(body.find("\"refused\":1,"), std::string::npos) << body;
    EXPECT_NE(body.find("\"name\":\"Mine\""), std::string::npos) << body;
    EXPECT_EQ(body.find("\"name\":\"Other\""), std::string::npos) << body;
}

TEST(FleetApi, UnreadableBucketIsAnError) {
    FakeObjectStore store;
    store.SetAuthRefused(true);
    std::string body;
    std::string error;
    EXPECT_FALSE(web::FleetAnswer(store, kSelf, kNow, body, error));
    EXPECT_EQ(error.rfind("The fleet could not be read from the archive. The archive refused", 0),
              0u)
        << error;
}

}  // namespace
}  // namespace zeb::test
