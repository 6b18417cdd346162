#include "recvault/store_settings.h"

#include <charconv>

#include "platform/small_file.h"

namespace zeb::recvault {

namespace {

constexpr std::size_t kMaxFileBytes = 4096;
constexpr std::size_t kMaxValueBytes = 16;

}  // namespace

void ParseStoreSettings(const std::string& text, RecVaultOptions& options) {
    platform::ForEachSetting(text, kMaxValueBytes,
                             [&options](const std::string& key, const std::string& value) {
                                 if (key != "segment_seconds") return;
                                 int seconds = 0;
                                 const char* end = value.data() + value.size();
                                 const auto [at, ec] = std::from_chars(value.data(), end, seconds);
                                 if (ec == std::errc() && at == end &&
                                     seconds >= kMinSegmentSeconds && seconds <= kMaxSegmentSeconds)
                                     options.segmentSeconds = seconds;
                             });
}

void LoadStoreSettings(const std::string& path, RecVaultOptions& options) {
    std::string text;
    if (platform::ReadSettingsFile(path, kMaxFileBytes, text, nullptr))
        ParseStoreSettings(text, options);
}

}  // namespace zeb::recvault
