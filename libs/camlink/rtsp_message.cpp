#include "camlink/rtsp_message.h"

#include "camlink/settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <random>

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

namespace zeb::camlink {
namespace {

bool ParseInt(std::string_view text, long long max, long long& value) {
    text = TrimBlanks(text);
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size() && value >= 0 && value <= max;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool PercentDecode(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool HasControlChar(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7F;
    });
}

namespace {

bool ParseUrl(std::string_view url, std::string_view scheme, int defaultPort, RtspUrl& out) {
    if (url.size() <= scheme.size() || !EqualNoCase(url.substr(0, scheme.size()), scheme))
        return false;
    const std::size_t start = scheme.size();
    std::size_t end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = url.size();
    std::string_view authority = url.substr(start, end - start);
    out = RtspUrl{};
    out.port = defaultPort;
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view info = authority.substr(0, at);
        const auto colon = info.find(':');
        if (!PercentDecode(info.substr(0, colon), out.user)) return false;
        if (colon != std::string_view::npos && !PercentDecode(info.substr(colon + 1), out.password))
            return false;
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority, port;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty() || host.find_first_of(" \t\r\n") != std::string_view::npos) return false;
    if (!port.empty()) {
        long long value = 0;
        if (!ParseInt(port, 65535, value) || value == 0) return false;
        out.port = static_cast<int>(value);
    }
    const std::string_view rest = url.substr(end);
    if (rest.find_first_of(" \t\r\n") != std::string_view::npos) return false;
    out.host = std::string(host);
    out.request = std::string(url.substr(0, start)) + std::string(authority) + std::string(rest);
    out.path = (rest.starts_with('/') ? "" : "/") + std::string(rest);
    return true;
}

}  // namespace

bool ParseRtspUrl(std::string_view url, RtspUrl& out) {
    return ParseUrl(url, "rtsp://", 554, out);
}

bool ParseHttpUrl(std::string_view url, RtspUrl& out) {
    return ParseUrl(url, "http://", 80, out);
}

long ParseRtspMessage(std::span<const std::uint8_t> data, RtspMessage& out, bool headerOnly) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()),
                                std::min(data.size(), kMaxRtspHeader));
    std::size_t headerEnd = text.find("\r\n\r\n");
    std::size_t sepLen = 4;
    if (const std::size_t lf = text.find("\n\n"); lf < headerEnd) {
        headerEnd = lf;
        sepLen = 2;
    }
    if (headerEnd == std::string_view::npos) return data.size() >= kMaxRtspHeader ? -1 : 0;
    out = RtspMessage{};
    long long contentLength = 0;
    std::size_t lines = 0;
    for (std::size_t pos = 0; pos < headerEnd;) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos || eol > headerEnd) eol = headerEnd;
        const std::string_view line = TrimBlanks(text.substr(pos, eol - pos));
        pos = eol + 1;
        if (++lines > kMaxRtspLines) return -1;
        if (lines == 1) {
            if (line.starts_with("RTSP/") || line.starts_with("HTTP/")) {
                const auto sp = line.find(' ');
                long long status = 0;
                if (sp == std::string_view::npos ||
                    !ParseInt(line.substr(sp + 1, 3), 999, status) || status < 100)
                    return -1;
                out.response = true;
                out.status = static_cast<int>(status);
            } else {
                const auto sp = line.find(' ');
                if (sp == 0 || sp == std::string_view::npos || !line.ends_with("RTSP/1.0"))
                    return -1;
                out.method = std::string(line.substr(0, sp));
            }
            continue;
        }
        const auto colon = line.find(':');
        // Not a header, or one whose value could split a request it is copied into:
        // ignored.
        if (colon == std::string_view::npos || HasControlChar(line)) continue;
        const std::string_view name = TrimBlanks(line.substr(0, colon));
        const std::string_view value = TrimBlanks(line.substr(colon + 1));
        long long number = 0;
        if (EqualNoCase(name, "Content-Length")) {
            if (headerOnly) continue;
            if (!ParseInt(value, static_cast<long long>(kMaxRtspBody), contentLength)) return -1;
        } else if (EqualNoCase(name, "CSeq")) {
            if (ParseInt(value, 1LL << 31, number)) out.cseq = static_cast<int>(number);
        } else if (EqualNoCase(name, "Session")) {
            const auto semi = value.find(';');
            out.session = std::string(TrimBlanks(value.substr(0, semi)));
            if (semi != std::string_view::npos) {
                const std::string timeout = HeaderParam(value.substr(semi + 1), "timeout");
                if (ParseInt(timeout, 86400, number))
                    out.sessionTimeoutSec = static_cast<int>(number);
            }
        } else if (EqualNoCase(name, "Transport")) {
            out.transport = std::string(value);
        } else if (EqualNoCase(name, "Content-Base")) {
            out.contentBase = std::string(value);
        } else if (EqualNoCase(name, "Content-Type")) {
            out.contentType = std::string(value);
        } else if (EqualNoCase(name, "Public")) {
            out.publicMethods = std::string(value);
        } else if (EqualNoCase(name, "WWW-Authenticate")) {
            out.authenticate.emplace_back(value);
        }
    }
    const std::size_t bodyStart = headerEnd + sepLen;
    const std::size_t total = bodyStart + static_cast<std::size_t>(contentLength);
    if (data.size() < total) return 0;
    out.body.assign(reinterpret_cast<const char*>(data.data()) + bodyStart,
                    static_cast<std::size_t>(contentLength));
    return static_cast<long>(total);
}

std::string HeaderParam(std::string_view header, std::string_view name) {
    std::size_t pos = 0;
    while (pos < header.size()) {
        while (pos < header.size() && (header[pos] == ' ' || header[pos] == ',' ||
                                       header[pos] == ';' || header[pos] == '\t'))
            ++pos;
        const std::size_t eq = header.find_first_of("=,;", pos);
        const std::string_view key = TrimBlanks(
            header.substr(pos, (eq == std::string_view::npos ? header.size() : eq) - pos));
        if (eq == std::string_view::npos) break;
        if (header[eq] != '=') {
            pos = eq + 1;
            continue;
        }
        std::size_t v = eq + 1;
        std::string value;
        if (v < header.size() && header[v] == '"') {
            const std::size_t close = header.find('"', v + 1);
            if (close == std::string_view::npos) return {};
            value = std::string(header.substr(v + 1, close - v - 1));
            pos = close + 1;
        } else {
            const std::size_t stop = header.find_first_of(",;", v);
            value = std::string(TrimBlanks(
                header.substr(v, (stop == std::string_view::npos ? header.size() : stop) - v)));
            pos = stop == std::string_view::npos ? header.size() : stop + 1;
        }
        // A scheme word in front ("Digest realm=") belongs to no parameter.
        const auto sp = key.rfind(' ');
        if (EqualNoCase(sp == std::string_view::npos ? key : key.substr(sp + 1), name))
            return value;
    }
    return {};
}

namespace {

std::string Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

}  // namespace

std::string Md5Hex(std::string_view text) {
    std::uint8_t digest[16];
    av_md5_sum(digest, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return Hex(digest);
}

std::string Sha256Hex(std::string_view text) {
    std::uint8_t digest[32];
    AVSHA* sha = av_sha_alloc();
    if (sha == nullptr || av_sha_init(sha, 256) < 0) {
        av_free(sha);
        return {};
    }
    // av_sha_update takes an unsigned int length: feed large text in parts.
    for (std::size_t pos = 0; pos < text.size(); pos += 1u << 30)
        av_sha_update(sha, reinterpret_cast<const std::uint8_t*>(text.data()) + pos,
                      static_cast<unsigned>(std::min<std::size_t>(text.size() - pos, 1u << 30)));
    av_sha_final(sha, digest);
    av_free(sha);
    return Hex(digest);
}

std::string Base64(std::string_view bytes) {
    std::string out(AV_BASE64_SIZE(bytes.size()), '\0');
    av_base64_encode(out.data(), static_cast<int>(out.size()),
                     reinterpret_cast<const std::uint8_t*>(bytes.data()),
                     static_cast<int>(bytes.size()));
    out.resize(out.find('\0'));
    return out;
}

bool FromBase64(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.size() > kMaxRtspBody) return false;
    const std::string zeroEnded(text);
    out.resize(AV_BASE64_DECODE_SIZE(text.size()) + 1);
    const int n = av_base64_decode(out.data(), zeroEnded.c_str(), static_cast<int>(out.size()));
    if (n < 0) return false;
    out.resize(static_cast<std::size_t>(n));
    return true;
}

void RtspAuth::SetCredentials(std::string user, std::string password) {
    user_ = std::move(user);
    password_ = std::move(password);
    scheme_ = Scheme::kNone;
}

bool RtspAuth::Challenge(const std::vector<std::string>& authenticate) {
    refusedBasic_ = false;
    if (!HasCredentials()) return false;
    Scheme best = Scheme::kNone;
    for (const std::string& challenge : authenticate) {
        const std::string_view text = TrimBlanks(challenge);
        const std::string_view word = text.substr(0, text.find(' '));
        if (EqualNoCase(word, "Digest")) {
            const std::string algorithm = HeaderParam(text, "algorithm");
            Digest digest = Digest::kMd5;
            if (EqualNoCase(algorithm, "SHA-256"))
                digest = Digest::kSha256;
            else if (!algorithm.empty() && !EqualNoCase(algorithm, "MD5"))
                continue;
            // A later SHA-256 challenge wins over an earlier MD5 one, not the reverse.
            if (best == Scheme::kDigest && (digest_ == Digest::kSha256 || digest == Digest::kMd5))
                continue;
            const std::string nonce = HeaderParam(text, "nonce");
            if (nonce.empty()) continue;
            realm_ = HeaderParam(text, "realm");
            nonce_ = nonce;
            opaque_ = HeaderParam(text, "opaque");
            algorithm_ = algorithm;
            digest_ = digest;
            const std::string qop = HeaderParam(text, "qop");
            qop_ = qop.find("auth") != std::string::npos ? "auth" : "";
            best = Scheme::kDigest;
            continue;
        }
        if (EqualNoCase(word, "Basic") && best == Scheme::kNone) best = Scheme::kBasic;
    }
    if (best == Scheme::kBasic && !allowBasic_) {
        refusedBasic_ = true;
        best = Scheme::kNone;
    }
    scheme_ = best;
    count_ = 0;
    return best != Scheme::kNone;
}

std::string RtspAuth::DigestResponse(std::string_view user, std::string_view realm,
                                     std::string_view password, std::string_view method,
                                     std::string_view uri, std::string_view nonce,
                                     std::string_view nc, std::string_view cnonce,
                                     std::string_view qop, Digest digest) {
    const auto join = [](std::initializer_list<std::string_view> parts) {
        std::string text;
        bool first = true;
        for (const auto part : parts) {
            if (!first) text += ':';
            first = false;
            text += part;
        }
        return text;
    };
    const auto hash = digest == Digest::kSha256 ? &Sha256Hex : &Md5Hex;
    const std::string ha1 = hash(join({user, realm, password}));
    const std::string ha2 = hash(join({method, uri}));
    if (qop.empty()) return hash(join({ha1, nonce, ha2}));
    return hash(join({ha1, nonce, nc, cnonce, qop, ha2}));
}

std::string RtspAuth::Header(std::string_view method, std::string_view uri) {
    if (scheme_ == Scheme::kBasic)
        return "Authorization: Basic " + Base64(user_ + ":" + password_) + "\r\n";
    if (scheme_ != Scheme::kDigest) return {};
    std::string header = "Authorization: Digest username=\"" + user_ + "\", realm=\"" + realm_ +
                         "\", nonce=\"" + nonce_ + "\", uri=\"" + std::string(uri) + "\"";
    std::string response;
    if (qop_.empty()) {
        response =
            DigestResponse(user_, realm_, password_, method, uri, nonce_, "", "", "", digest_);
    } else {
        char nc[9];
        std::snprintf(nc, sizeof nc, "%08x", ++count_);
        std::random_device random;
        char cnonce[17];
        std::snprintf(cnonce, sizeof cnonce, "%08x%08x", random(), random());
        response = DigestResponse(user_, realm_, password_, method, uri, nonce_, nc, cnonce, qop_,
                                  digest_);
        header += std::string(", qop=auth, nc=") + nc + ", cnonce=\"" + cnonce + "\"";
    }
    header += ", response=\"" + response + "\"";
    if (!opaque_.empty()) header += ", opaque=\"" + opaque_ + "\"";
    if (!algorithm_.empty()) header += ", algorithm=" + algorithm_;
    return header + "\r\n";
}

}  // namespace zeb::camlink
