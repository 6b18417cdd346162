// Whole-file reads with a size cap and crash-safe whole-file writes, for the
// configuration files below "ZEB NVR/Web/xml".
#pragma once

#include <cstddef>
#include <string>

namespace zeb::config {

// Largest configuration file that is read at all; anything bigger fails its load.
inline constexpr std::size_t kMaxConfigFileBytes = 4u * 1024u * 1024u;

enum class ReadResult { kOk, kMissing, kNotRegular, kTooBig, kError };

// Reads the whole regular file at path into out (cleared first).
ReadResult ReadWholeFile(const std::string& path, std::string& out,
                         std::size_t maxBytes = kMaxConfigFileBytes);

// Replaces the file at path with data: written to a temporary file beside it,
// synced, renamed over the old one, and the folder synced. The file gets mode
// 0600. With noReplace the write fails when path already exists (the existing
// file is kept). Returns false on any failure; the old file is then untouched.
bool WriteFileAtomic(const std::string& path, const std::string& data, bool noReplace = false);

// True when something (file, folder, link) exists at path.
bool PathExists(const std::string& path);

}  // namespace zeb::config
