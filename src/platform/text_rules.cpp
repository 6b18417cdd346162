#include "platform/text_rules.h"

#include <cctype>
#include <cstdio>

namespace zeb::platform {

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        // U+2028 and U+2029 end a line inside a script's string literal.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '&') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool IsPrintableText(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

bool IsHostLabelText(std::string_view text) {
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-'))
            return false;
    return true;
}

bool IsHostLabel(std::string_view text) {
    return text.size() <= kMaxHostLabel && IsHostLabelText(text);
}

std::string CleanCameraText(std::string_view text, std::size_t cap) {
    std::string out;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) continue;
        out.push_back(ch);
        if (out.size() > cap) break;
    }
    if (out.size() <= cap) return out;
    std::size_t cut = cap;
    // Back up over continuation bytes to the start of the cut sequence.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    return out;
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The position of the last "@" in the authority that begins at authorityStart
// (where the user information ends), or npos when it has none.
std::size_t UserInfoEnd(std::string_view text, std::size_t authorityStart) {
    std::size_t end = text.find_first_of("/?#", authorityStart);
    if (end == std::string_view::npos) end = text.size();
    const std::size_t at = text.substr(authorityStart, end - authorityStart).rfind('@');
    return at == std::string_view::npos ? std::string_view::npos : authorityStart + at;
}

}  // namespace

bool StartsWithNoCase(std::string_view text, std::string_view lowerHead) {
    if (text.size() < lowerHead.size()) return false;
    for (std::size_t i = 0; i < lowerHead.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != lowerHead[i]) return false;
    return true;
}

std::string PercentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = i + 2 < text.size() && text[i] == '%' ? HexValue(text[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

UrlCredentials SplitUrlCredentials(std::string_view url) {
    UrlCredentials out;
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string_view::npos ? scheme : scheme + 3;
    const std::size_t at = start == std::string_view::npos ? start : UserInfoEnd(url, start);
    if (at == std::string_view::npos) {
        out.url = std::string(url);
        return out;
    }
    out.found = true;
    const std::string_view info = url.substr(start, at - start);
    const std::size_t colon = info.find(':');
    out.user = PercentDecode(info.substr(0, colon));
    if (colon != std::string_view::npos) out.password = PercentDecode(info.substr(colon + 1));
    out.url = std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
    return out;
}

bool MoveUrlCredentials(std::string& address, std::string& user, std::string& password) {
    UrlCredentials split = SplitUrlCredentials(address);
    if (!split.found) return false;
    address = std::move(split.url);
    if (user.empty()) user = split.user;
    if (password.empty() && user == split.user) password = std::move(split.password);
    return true;
}

std::string RedactUrl(std::string_view text) {
    std::string out;
    std::size_t done = 0;
    for (std::size_t scheme = text.find("://"); scheme != std::string_view::npos;
         scheme = text.find("://", done)) {
        const std::size_t start = scheme + 3;
        const std::size_t at = UserInfoEnd(text, start);
        out += text.substr(done, start - done);
        done = start;
        if (at == std::string_view::npos) continue;
        out += "***";
        done = at;
    }
    out += text.substr(done);
    return out;
}

std::string RedactCameraAddress(std::string_view address) {
    if (address.find("://") != std::string_view::npos) return RedactUrl(address);
    const std::size_t at = address.rfind('@');
    return at == std::string_view::npos ? std::string(address)
                                        : "***" + std::string(address.substr(at));
}

std::string BasicRefusedReason(std::string_view protocol) {
    return "camera asks for Basic authentication over plain " + std::string(protocol) +
           "; allow it in the camera's settings";
}

bool IsLoopbackAddress(std::string_view addr) {
    return addr.starts_with("127.") || addr == "::1" || addr.starts_with("::ffff:127.");
}

}  // namespace zeb::platform
