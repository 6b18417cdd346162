// The record store: segment files and an SQLite index per recording drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "contracts/fs_control.h"

namespace zeb::logging {
class ILogSink;
}
namespace zeb::platform {
class IDriveTable;
}

namespace zeb::recvault {

class ArchiveUploader;

struct RecVaultOptions {
    int segmentSeconds = 60;                     // rotation length
    std::uint64_t reserveMinBytes = 2ull << 30;  // free-space reserve: the larger of this...
    int reservePercent = 2;                      // ...and this share of the drive
    std::uint64_t floorBytes = 64ull << 20;      // below this with nothing to recycle: full
    std::size_t queueBytes = 64u << 20;          // per drive
    std::size_t queueItems = 8192;               // per drive
    int syncIntervalMs = 1000;                   // fragments synced at least this often
    int spaceCheckMs = 2000;
    int healthCheckMs = 2000;
    // A stamp more than this beyond the last step (or this far back) ends the segment.
    int maxStampJumpMs = 2000;
    // The archive the drives' closed segments go to (outlives the store); null: none.
    ArchiveUploader* archive = nullptr;
};

inline constexpr const char* kRecVaultVersion = "RecVault 1.0.0";

// The store; drives are resolved through `drives`, lines go to `log` (may be null).
// Both must outlive the store.
std::unique_ptr<CFsControl> CreateRecVault(platform::IDriveTable& drives, logging::ILogSink* log,
                                           const RecVaultOptions& options = {});

}  // namespace zeb::recvault
