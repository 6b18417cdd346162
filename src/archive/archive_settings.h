// The archive settings: an S3-compatible bucket the record store copies closed segments to,
// off by default. Kept in a file of their own ("ZEB NVR/archive.conf", mode 0600, key=value
// lines), since the secret key must be usable as given; it never reaches a log or the web API.
#pragma once

#include <cstdint>
#include <string>

#include "contracts/object_store.h"

namespace zeb::archive {

inline constexpr const char* kArchiveFileName = "archive.conf";
inline constexpr const char* kDefaultRegion = "us-east-1";
inline constexpr int kMaxArchiveDays = 36500;

struct ArchiveSettings {
    bool enabled = false;
    std::string endpoint;  // "https://host:port"
    std::string region = kDefaultRegion;
    std::string bucket;
    std::string accessKey;
    std::string secretKey;
    bool verifyTls = true;
    std::int64_t maxBytesPerSec = 0;  // 0: no cap
    int archiveDays = 0;              // 0: kept until deleted by hand
    // The web address users reach this recorder at, for the fleet's registration
    // ("https://nvr1.example.lan:8443/"); empty: the web server's listen address.
    std::string publicUrl;

    bool operator==(const ArchiveSettings&) const = default;
};

// The text of the file; unknown keys and bad values are left out (their defaults stay).
ArchiveSettings ParseArchiveSettings(const std::string& text);
std::string FormatArchiveSettings(const ArchiveSettings& settings);
// Problems of settings that are to be saved or used, as one sentence; empty when fine.
std::string CheckArchiveSettings(const ArchiveSettings& settings);
// Reads the file; defaults when it is missing or unreadable. mtimeNs: its modification time
// (0 when missing).
ArchiveSettings LoadArchiveSettings(const std::string& path, std::int64_t* mtimeNs = nullptr);
// What the object-store client is opened with.
s3link::StoreConfig ToStoreConfig(const ArchiveSettings& settings);

}  // namespace zeb::archive
