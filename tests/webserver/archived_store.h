// Recordings made with the record store and copied to an object store by its uploader, and
// the settings a web server reads that archive with, for the tests of reading from it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_settings.h"
#include "archive/recorder_id.h"
#include "recvault/archive_uploader.h"
#include "recvault/index_db.h"
#include "recvault/store.h"
#include "support/fake_drives.h"
#include "support/process_runner.h"
#include "support/stream_fixture.h"
#include "webserver/web_files.h"

namespace zeb::test {

// Every segment of the drive's index confirmed by the archive.
inline bool AllArchived(const std::string& recordFolder) {
    recvault::IndexDb db;
    if (!db.Open(recordFolder + "/index.sqlite")) return false;
    const std::vector<recvault::SegmentRow> rows = db.AllSegments();
    for (const recvault::SegmentRow& r : rows)
        if (db.GetArchiveState(r.id) != static_cast<int>(recvault::ArchiveState::Uploaded))
            return false;
    return !rows.empty();
}

// The record store with its uploader on an object store. The uploader stops the object store
// when it goes, so it lives as long as the store is read.
class ArchivingRecorder {
  public:
    ArchivingRecorder(FakeDriveTable& drives, const std::string& recorderId,
                      std::shared_ptr<s3link::IObjectStore> store, platform::IClock& clock,
                      logging::ILogSink* log = nullptr)
        : drives_(drives), uploader_(clock, log, Options()) {
        uploader_.Configure({true, recorderId, 0}, std::move(store));
    }
    // The store's options: segments of 2 s, archived by this uploader.
    recvault::RecVaultOptions VaultOptions() {
        recvault::RecVaultOptions o = TestOptions(2);
        o.syncIntervalMs = 50;
        o.archive = &uploader_;
        return o;
    }
    const recvault::ArchiveUploader& uploader() const { return uploader_; }
    // Records `seconds` of H.264 on channel ch from startMs on drive letter (segments of 2 s)
    // and waits (up to 60 s) until the archive confirmed every segment of the drive.
    bool Record(char letter, int ch, const std::vector<Frame>& frames, std::int64_t startMs,
                int seconds) {
        recvault::RecVault vault(drives_, nullptr, VaultOptions());
        if (OpenStore(vault, std::string(1, letter).c_str()) != 0) return false;
        FS_HANDLE h = OpenChannel(vault, ch);
        if (FeedLooped(vault, h, FS_CODEC_H264, frames, startMs, 10, seconds * 1000LL) != 0)
            return false;
        vault.FS_CameraClose(&h);
        Drain(vault, letter);
        return WaitUntil([&] { return AllArchived(drives_.RecordFolder(letter)); }, 60000);
    }

  private:
    static recvault::ArchiveUploaderOptions Options() {
        recvault::ArchiveUploaderOptions o;
        o.minBackoffMs = 1;
        o.maxBackoffMs = 50;
        o.rescanMs = 20;
        return o;
    }
    FakeDriveTable& drives_;
    recvault::ArchiveUploader uploader_;
};

// archive.conf of nvrFolder naming the bucket at endpoint, archiving on; the recorder's id.
inline std::string WriteArchiveSettings(const std::string& nvrFolder, const std::string& endpoint,
                                        const std::string& bucket, const std::string& accessKey,
                                        const std::string& secretKey) {
    archive::ArchiveSettings s;
    s.enabled = true;
    s.endpoint = endpoint;
    s.bucket = bucket;
    s.accessKey = accessKey;
    s.secretKey = secretKey;
    s.verifyTls = false;  // the test gateway's certificate is of a CA made for the run
    std::filesystem::create_directories(nvrFolder);
    web::WriteFileAtomic(nvrFolder + "/" + archive::kArchiveFileName,
                         archive::FormatArchiveSettings(s));
    return archive::RecorderId(nvrFolder);
}

}  // namespace zeb::test
