#include "config/text_convert.h"

#include <iconv.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace zeb::config {

namespace {

// iconv name of a code page number, or "" when the number is not known.
std::string CodeSetOf(UINT codePage) {
    switch (codePage) {
        case CP_ACP:
        case 1:  // CP_OEMCP
        case 3:  // CP_THREAD_ACP
        case CP_UTF8:
            return "UTF-8";
        case 20127:
            return "ASCII";
        case 51949:
            return "EUC-KR";
        case 65000:
            return "UTF-7";
        default:
            break;
    }
    if (codePage >= 28591 && codePage <= 28599)
        return "ISO-8859-" + std::to_string(codePage - 28590);
    if (codePage == 28605) return "ISO-8859-15";
    if (codePage >= 100 && codePage < 20000) return "CP" + std::to_string(codePage);
    return {};
}

constexpr char32_t kReplacement = 0xFFFD;

bool AllowedInXml(char32_t c) {
    if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
    return c != 0xFFFE && c != 0xFFFF;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when it is invalid
// (overlong forms, surrogates and values above U+10FFFF are invalid).
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& c) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t len;
    char32_t min;
    if (b < 0x80) {
        c = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        len = 2, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, c = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto cb = static_cast<unsigned char>(text[i + k]);
        if ((cb & 0xC0) != 0x80) return 0;
        c = (c << 6) | (cb & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

char* WideToMultiByte(char* dest, const wchar_t* src, int destSize, UINT codePage) {
    if (dest == nullptr || src == nullptr) return nullptr;
    if (destSize <= 0) return nullptr;
    dest[0] = '\0';
    std::string codeSet = CodeSetOf(codePage);
    if (codeSet.empty()) return nullptr;
    // Invalid code points are refused here: iconv's WCHAR_T decoder is lenient on some.
    std::size_t srcLen = std::wcslen(src);
    for (std::size_t i = 0; i < srcLen; ++i) {
        auto c = static_cast<std::uint32_t>(src[i]);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return nullptr;
    }
    iconv_t cd = iconv_open(codeSet.c_str(), "WCHAR_T");
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    auto* in = reinterpret_cast<char*>(const_cast<wchar_t*>(src));
    std::size_t inLeft = srcLen * sizeof(wchar_t);
    char* out = dest;
    std::size_t outLeft = static_cast<std::size_t>(destSize) - 1;  // room for the NUL
    bool ok = iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1);
    // A stateful code set (UTF-7) may still have to close its last sequence.
    if (ok) ok = iconv(cd, nullptr, nullptr, &out, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (!ok || inLeft != 0) {
        dest[0] = '\0';
        return nullptr;
    }
    *out = '\0';
    return dest;
}

bool WideToNarrow(const wchar_t* src, std::string& out, UINT codePage) {
    out.clear();
    if (src == nullptr) return false;
    // No code set here takes more than 8 bytes for one character (UTF-7 shifts included).
    std::size_t len = std::wcslen(src);
    if (len > (static_cast<std::size_t>(INT_MAX) - 8) / 8) return false;
    std::string buffer(8 * len + 8, '\0');
    if (WideToMultiByte(buffer.data(), src, static_cast<int>(buffer.size()), codePage) == nullptr)
        return false;
    out.assign(buffer.c_str());
    return true;
}

int DecimalValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

std::string ToXmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        std::size_t len = DecodeUtf8(text, i, c);
        if (len == 0) {
            AppendUtf8(out, kReplacement);
            ++i;
            continue;
        }
        if (AllowedInXml(c)) {
            out.append(text.substr(i, len));
        } else {
            AppendUtf8(out, kReplacement);
        }
        i += len;
    }
    return out;
}

std::size_t Utf8SequenceLength(std::string_view text) {
    char32_t c = 0;
    return text.empty() ? 0 : DecodeUtf8(text, 0, c);
}

}  // namespace zeb::config
