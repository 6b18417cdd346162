// archive.conf read and written, bad settings refused with clear messages, the recorder's id,
// the Test's answers, and the owner configuring the uploader at start and on change.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "archive/archive_check.h"
#include "archive/archive_service.h"
#include "archive/archive_settings.h"
#include "archive/recorder_id.h"
#include "platform/small_file.h"
#include "support/fake_clock.h"
#include "support/fake_object_store.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace zeb::test {
namespace {
using archive::ArchiveSettings;

ArchiveSettings Good() {
    ArchiveSettings s;
    s.enabled = true;
    s.endpoint = "https://rgw.lan:7480";
    s.region = "eu-1";
    s.bucket = "nvr-archive";
    s.accessKey = "AKIA1";
    s.secretKey = "s3cr3t=with=equals";
    s.verifyTls = false;
    s.maxBytesPerSec = 1000000;
    s.archiveDays = 90;
    return s;
}

TEST(ArchiveSettings, RoundTripThroughTheFileText) {
    const ArchiveSettings s = Good();
    EXPECT_EQ(archive::ParseArchiveSettings(archive::FormatArchiveSettings(s)), s);
    EXPECT_EQ(archive::ParseArchiveSettings(""), ArchiveSettings{});
    EXPECT_FALSE(ArchiveSettings{}.enabled);
    EXPECT_TRUE(ArchiveSettings{}.verifyTls);
    // Bad values keep their defaults.
    const ArchiveSettings bad = archive::ParseArchiveSettings(
        "enabled=yes\nverify_tls=2\narchive_days=-4\nmax_bytes_per_sec=fast\nregion=\n");
    EXPECT_EQ(bad, ArchiveSettings{});
    ArchiveSettings withUrl = s;
    withUrl.publicUrl = "https://nvr1.lan:8443/";
    EXPECT_EQ(archive::ParseArchiveSettings(archive::FormatArchiveSettings(withUrl)), withUrl);
    EXPECT_EQ(archive::FormatArchiveSettings(s).find("public_url"), std::string::npos);
    const s3link::StoreConfig c = archive::ToStoreConfig(s);
    EXPECT_EQ(c.endpoint, s.endpoint);
    EXPECT_EQ(c.bucket, s.bucket);
    EXPECT_EQ(c.secretKey, s.secretKey);
    EXPECT_FALSE(c.verifyTls);
    EXPECT_EQ(c.maxBytesPerSec, 1000000);
}

TEST(ArchiveSettings, BadSettingsAreRefusedWithAClearMessage) {
    struct Case {
        std::function<void(ArchiveSettings&)> change;
        std::string message;
    } cases[] = {
        {[](ArchiveSettings&) {}, ""},
        {[](ArchiveSettings& s) { s.enabled = false, s.endpoint.clear(), s.bucket.clear(); }, ""},
        {[](ArchiveSettings& s) { s.endpoint = "ftp://rgw.lan"; },
         "Give the endpoint as https://host or https://host:port, without a path."},
        {[](ArchiveSettings& s) { s.endpoint = "https://rgw.lan/bucket"; },
         "Give the endpoint as https://host or https://host:port, without a path."},
        {[](ArchiveSettings& s) { s.endpoint = "https://user@rgw.lan"; },
         "Give the endpoint as https://host or https://host:port, without a path."},
        {[](ArchiveSettings& s) { s.bucket = "NVR_Archive"; },
         "Give the bucket as 3 to 63 lower-case letters, digits, dots or hyphens."},
        {[](ArchiveSettings& s) { s.bucket = "-nvr"; },
         "Give the bucket as 3 to 63 lower-case letters, digits, dots or hyphens."},
        {[](ArchiveSettings& s) { s.region.clear(); },
         "Give the region (us-east-1 when the engine has none)."},
        {[](ArchiveSettings& s) { s.maxBytesPerSec = -1; },
         "Give the bandwidth cap as bytes per second, 0 for none."},
        {[](ArchiveSettings& s) { s.archiveDays = 40000; },
         "Give the archive days as 0 (keep) to 36500."},
        {[](ArchiveSettings& s) { s.endpoint.clear(); }, "Give the archive's endpoint."},
        {[](ArchiveSettings& s) { s.bucket.clear(); }, "Give the bucket."},
        {[](ArchiveSettings& s) { s.secretKey.clear(); },
         "Give the access key and the secret key."},
        {[](ArchiveSettings& s) { s.accessKey = "a\nb"; },
         "A value is too long or holds a control character."},
        {[](ArchiveSettings& s) { s.publicUrl = "https://nvr1.lan:8443/"; }, ""},
        {[](ArchiveSettings& s) { s.publicUrl = "javascript:alert(1)"; },
         "Give the public address as http://host:port/ or https://host:port/."},
        {[](ArchiveSettings& s) { s.publicUrl = "https://nvr1.lan/\"x"; },
         "Give the public address as http://host:port/ or https://host:port/."},
    };
    for (const Case& c : cases) {
        ArchiveSettings s = Good();
        c.change(s);
        EXPECT_EQ(archive::CheckArchiveSettings(s), c.message);
    }
}

TEST(RecorderId, MadeOnceAndKeptInTheDataFolder) {
    TempDir dir;
    const std::string id = archive::RecorderId(dir.path());
    EXPECT_TRUE(archive::ValidRecorderId(id)) << id;
    EXPECT_EQ(archive::RecorderId(dir.path()), id);
    EXPECT_EQ(ReadFile(dir / "recorder-id"), id + "\n");
    TempDir other;
    EXPECT_NE(archive::RecorderId(other.path()), id);
    EXPECT_EQ(archive::RecorderId(dir / "missing/folder"), "");
    EXPECT_FALSE(archive::ValidRecorderId("0b5f6c1e-6a4c-1f51-9d0e-3c1f2a7b8e90"));
    EXPECT_FALSE(archive::ValidRecorderId("../../etc"));
}

TEST(ArchiveCheck, WritesReadsAndDeletesOneObjectAndAnswersInPlainWords) {
    struct Case {
        std::function<void(FakeObjectStore&)> fail;
        std::string answer;
    } cases[] = {
        {[](FakeObjectStore&) {}, ""},
        {[](FakeObjectStore& s) { s.SetDown(true); },
         "Writing a test object failed. The archive could not be reached (could not connect to "
         "the gateway)."},
        {[](FakeObjectStore& s) { s.SetAuthRefused(true); },
         "Writing a test object failed. The archive refused the access key or the secret key "
         "(the gateway refused the access key (InvalidAccessKeyId))."},
        {[](FakeObjectStore& s) { s.SetChecksumMismatch(true); },
         "Writing a test object failed. The archive stored other bytes than were sent (the "
         "gateway stored other bytes than were sent)."},
    };
    for (const Case& c : cases) {
        FakeObjectStore store;
        c.fail(store);
        EXPECT_EQ(archive::CheckArchive(store, "rec"), c.answer);
        EXPECT_TRUE(store.Keys().empty());
    }
    FakeObjectStore store;
    ASSERT_EQ(archive::CheckArchive(store, "rec"), "");
    EXPECT_EQ(store.Count().putBytes, 1);
    EXPECT_EQ(store.Count().gets, 1);
    EXPECT_EQ(store.Count().deletes, 1);
    EXPECT_EQ(archive::PlainReason({s3link::kErrBadConfig, "S3 client not built"}),
              "The archive settings cannot be used (S3 client not built).");
    EXPECT_EQ(archive::PlainReason({s3link::kErrNoBucket, ""}),
              "The bucket does not exist on the archive.");
}

TEST(ArchiveService, ConfiguresTheUploaderAtStartAndWhenTheFileChanges) {
    TempDir dir;
    FakeClock clock;
    RecordingLog log;
    auto fake = std::make_shared<FakeObjectStore>();
    std::vector<s3link::StoreConfig> opened;
    archive::ArchiveServiceOptions o;
    o.folder = dir.path();
    o.clock = &clock;
    o.log = &log;
    o.pollMs = 3600000;  // the test reloads by itself
    o.open = [&](const s3link::StoreConfig& c) {
        opened.push_back(c);
        return fake;
    };
    archive::ArchiveService service(o);
    const std::string id = service.RecorderId();
    EXPECT_TRUE(archive::ValidRecorderId(id));
    EXPECT_FALSE(service.Uploader().Enabled());
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(log.Texts().empty());  // off and never set: nothing to say

    const std::string file = dir / "archive.conf";
    auto write = [&](const ArchiveSettings& s, int second) {
        ASSERT_TRUE(platform::ReplaceSmallFile(file, archive::FormatArchiveSettings(s), 0600));
        // A distinct modification time for each version.
        std::filesystem::last_write_time(
            file, std::filesystem::file_time_type(std::chrono::seconds(1700000000 + second)));
        service.Reload();
    };
    write(Good(), 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].bucket, "nvr-archive");
    EXPECT_EQ(opened[0].secretKey, "s3cr3t=with=equals");
    EXPECT_TRUE(service.Uploader().Enabled());
    EXPECT_TRUE(
        log.Contains("[archive] settings read: bucket nvr-archive at https://rgw.lan:7480"));
    EXPECT_TRUE(log.Contains("[archive] archiving on (recorder " + id + ")"));
    service.Reload();  // unchanged: not opened again
    EXPECT_EQ(opened.size(), 1u);

    ArchiveSettings bad = Good();
    bad.bucket = "Bad_Bucket";
    write(bad, 2);
    EXPECT_FALSE(service.Uploader().Enabled());
    EXPECT_TRUE(log.Contains(
        "[archive] settings refused, archiving is off: Give the bucket as 3 to 63 lower-case "
        "letters, digits, dots or hyphens."));
    EXPECT_EQ(opened.size(), 1u);

    ArchiveSettings off = Good();
    off.enabled = false;
    write(off, 3);
    EXPECT_FALSE(service.Uploader().Enabled());
    EXPECT_TRUE(log.Contains("[archive] settings read: archiving is off"));
    for (const std::string& line : log.Texts())
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    EXPECT_EQ(service.RecorderId(), id);
}

}  // namespace
}  // namespace zeb::test
