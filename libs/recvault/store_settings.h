// The store's own settings file, optional ("ZEB NVR/store.conf", key=value lines): the
// segment length, for installs and tests that want segments other than 60 s long.
#pragma once

#include <string>

#include "recvault/recvault.h"

namespace zeb::recvault {

inline constexpr const char* kStoreSettingsFileName = "store.conf";
inline constexpr int kMinSegmentSeconds = 2;
inline constexpr int kMaxSegmentSeconds = 3600;

// "segment_seconds=N" (kMinSegmentSeconds..kMaxSegmentSeconds, decimal) into options; other
// keys and values out of range or not a number leave options as they are.
void ParseStoreSettings(const std::string& text, RecVaultOptions& options);
// The same from the file; a missing or unreadable file changes nothing.
void LoadStoreSettings(const std::string& path, RecVaultOptions& options);

}  // namespace zeb::recvault
