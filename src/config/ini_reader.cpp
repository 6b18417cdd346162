#include "config/ini_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "config/file_io.h"

namespace zeb::config {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
               };
               return lower(x) == lower(y);
           });
}

std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Finds key in the first section named section; false when either is absent.
bool FindValue(std::string_view text, std::string_view section, std::string_view key,
               std::string& value) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // Keys before any header belong to the nameless section.
    bool inSection = section.empty();
    while (!text.empty()) {
        std::size_t eol = text.find('\n');
        std::string_view line = Trim(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            if (inSection) return false;  // only the first matching section counts
            std::string_view name = line.substr(1);
            inSection = SameName(Trim(name.substr(0, name.find(']'))), section);
            continue;
        }
        if (!inSection) continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (!SameName(Trim(line.substr(0, eq)), key)) continue;
        value = Unquote(Trim(line.substr(eq + 1)));
        return true;
    }
    return false;
}

// The whole value, or the default.
std::string ProfileValue(const std::string& path, const char* section, const char* key,
                         const char* defaultValue) {
    std::string value;
    std::string text;
    if (section != nullptr && key != nullptr && ReadWholeFile(path, text) == ReadResult::kOk &&
        FindValue(text, section, key, value))
        return value;
    std::string_view def = defaultValue != nullptr ? defaultValue : "";
    while (!def.empty() && IsBlank(def.back())) def.remove_suffix(1);
    return std::string(def);
}

}  // namespace

std::size_t ReadProfileString(const std::string& path, const char* section, const char* key,
                              const char* defaultValue, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    std::string value = ProfileValue(path, section, key, defaultValue);
    std::size_t n = std::min(value.size(), size - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return n;
}

void CIni::SetPathName(const char* path) {
    m_strPath.clear();
    if (path != nullptr) m_strPath = path;
}

std::string CIni::GetString(const char* section, const char* key, const char* defaultValue) const {
    // The whole value at once: what a buffer grown until the value fits would hold.
    return ProfileValue(m_strPath, section, key, defaultValue);
}

}  // namespace zeb::config
