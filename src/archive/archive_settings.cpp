#include "archive/archive_settings.h"

#include <charconv>

#include "archive/fleet.h"
#include "platform/small_file.h"
#include "platform/text_rules.h"

namespace zeb::archive {
namespace {

constexpr std::size_t kMaxFileBytes = 16 * 1024;
constexpr std::size_t kMaxValueBytes = 1024;

template <typename T>
bool ParseNumber(const std::string& text, T min, T max, T& out) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return false;
    out = value;
    return true;
}

// "http(s)://host[:port]" without a path, blanks or control characters.
bool ValidEndpoint(const std::string& url) {
    std::string rest;
    if (url.rfind("https://", 0) == 0) {
        rest = url.substr(8);
    } else if (url.rfind("http://", 0) == 0) {
        rest = url.substr(7);
    } else {
        return false;
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    return !rest.empty() && url.size() <= kMaxValueBytes && platform::IsPrintableText(url) &&
           rest.find_first_of(" /?#@") == std::string::npos;
}

// S3 bucket names: 3..63 of lower-case letters, digits, '.' and '-', a letter or digit at
// either end.
bool ValidBucket(const std::string& name) {
    if (name.size() < 3 || name.size() > 63) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
            return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    return alnum(name.front()) && alnum(name.back());
}

}  // namespace

ArchiveSettings ParseArchiveSettings(const std::string& text) {
    ArchiveSettings s;
    platform::ForEachSetting(
        text, kMaxValueBytes, [&s](const std::string& key, const std::string& value) {
            auto flag = [&value](bool& out) { platform::SettingFlag(value, out); };
            if (key == "enabled") {
                flag(s.enabled);
            } else if (key == "endpoint") {
                s.endpoint = value;
            } else if (key == "region") {
                if (!value.empty()) s.region = value;
            } else if (key == "bucket") {
                s.bucket = value;
            } else if (key == "access_key") {
                s.accessKey = value;
            } else if (key == "secret_key") {
                s.secretKey = value;
            } else if (key == "verify_tls") {
                flag(s.verifyTls);
            } else if (key == "max_bytes_per_sec") {
                ParseNumber<std::int64_t>(value, 0, INT64_MAX, s.maxBytesPerSec);
            } else if (key == "archive_days") {
                ParseNumber(value, 0, kMaxArchiveDays, s.archiveDays);
            } else if (key == "public_url") {
                s.publicUrl = value;
            }
        });
    return s;
}

std::string FormatArchiveSettings(const ArchiveSettings& s) {
    std::string out;
    auto add = [&out](const char* key, const std::string& value) {
        out += std::string(key) + "=" + value + "\n";
    };
    add("enabled", s.enabled ? "1" : "0");
    add("endpoint", s.endpoint);
    add("region", s.region);
    add("bucket", s.bucket);
    add("access_key", s.accessKey);
    add("secret_key", s.secretKey);
    add("verify_tls", s.verifyTls ? "1" : "0");
    add("max_bytes_per_sec", std::to_string(s.maxBytesPerSec));
    add("archive_days", std::to_string(s.archiveDays));
    if (!s.publicUrl.empty()) add("public_url", s.publicUrl);
    return out;
}

std::string CheckArchiveSettings(const ArchiveSettings& s) {
    for (const std::string* v :
         {&s.endpoint, &s.region, &s.bucket, &s.accessKey, &s.secretKey, &s.publicUrl})
        if (v->size() > kMaxValueBytes || !platform::IsPrintableText(*v))
            return "A value is too long or holds a control character.";
    if (!s.endpoint.empty() && !ValidEndpoint(s.endpoint))
        return "Give the endpoint as https://host or https://host:port, without a path.";
    if (!s.bucket.empty() && !ValidBucket(s.bucket))
        return "Give the bucket as 3 to 63 lower-case letters, digits, dots or hyphens.";
    if (!s.publicUrl.empty() && !SafeWebUrl(s.publicUrl))
        return "Give the public address as http://host:port/ or https://host:port/.";
    if (s.region.empty()) return "Give the region (us-east-1 when the engine has none).";
    if (s.maxBytesPerSec < 0) return "Give the bandwidth cap as bytes per second, 0 for none.";
    if (s.archiveDays < 0 || s.archiveDays > kMaxArchiveDays)
        return "Give the archive days as 0 (keep) to 36500.";
    if (s.enabled) {
        if (s.endpoint.empty()) return "Give the archive's endpoint.";
        if (s.bucket.empty()) return "Give the bucket.";
        if (s.accessKey.empty() || s.secretKey.empty())
            return "Give the access key and the secret key.";
    }
    return "";
}

ArchiveSettings LoadArchiveSettings(const std::string& path, std::int64_t* mtimeNs) {
    std::string text;
    return platform::ReadSettingsFile(path, kMaxFileBytes, text, mtimeNs)
               ? ParseArchiveSettings(text)
               : ArchiveSettings{};
}

s3link::StoreConfig ToStoreConfig(const ArchiveSettings& s) {
    s3link::StoreConfig c;
    c.endpoint = s.endpoint;
    c.region = s.region;
    c.bucket = s.bucket;
    c.accessKey = s.accessKey;
    c.secretKey = s.secretKey;
    c.verifyTls = s.verifyTls;
    c.maxBytesPerSec = s.maxBytesPerSec;
    return c;
}

}  // namespace zeb::archive
