// Small files a program reads whole: its settings ("key=value" lines) and the files other
// programs of the same user leave for it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zeb::platform {

struct FileFacts {
    mode_t mode = 0;  // permission bits only
    uid_t owner = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t size = 0;
};

// The facts of a regular file (a symbolic link is not followed); false when there is none.
bool StatRegularFile(const std::string& path, FileFacts& facts);
// The whole of a regular file of at most maxBytes, without following a symbolic link; its
// facts as read when facts is given. False when missing, not regular, larger or unreadable.
bool ReadSmallFile(const std::string& path, std::size_t maxBytes, std::string& content,
                   FileFacts* facts = nullptr);

// Replaces path with content as one step (a file beside it, then a rename), so that a reader
// sees the old file or the new one, never part of one. The new file gets mode. False when it
// could not be written; path is then unchanged.
bool ReplaceSmallFile(const std::string& path, const std::string& content, mode_t mode);

// Each "key=value" line of a settings file's text, in order: a CR before the line end is
// dropped; lines without "=", "#" comments and values longer than maxValue or holding a
// control character are skipped.
void ForEachSetting(
    const std::string& text, std::size_t maxValue,
    const std::function<void(const std::string& key, const std::string& value)>& fn);
// A flag of a settings line: "1" sets out, "0" clears it, anything else leaves it.
void SettingFlag(const std::string& value, bool& out);
// A settings file's whole text (at most maxBytes); mtimeNs (when given): its modification
// time, 0 when it is missing or unreadable (false then).
bool ReadSettingsFile(const std::string& path, std::size_t maxBytes, std::string& text,
                      std::int64_t* mtimeNs);

// "listen=ADDRESS" of a companion's settings file ("key=value" lines, trailing blanks and
// CR ignored); empty when the file or the line is missing.
std::string ConfiguredListenAddress(const std::string& settingsFile);

}  // namespace zeb::platform
