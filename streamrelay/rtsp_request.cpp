#include "streamrelay/rtsp_request.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace zeb::relay {

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool IsTokenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

bool HasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

bool ParseNumber(std::string_view s, long& value) {
    if (s.empty() || s.size() > 9) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size() && value >= 0;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

ParseResult Bad(int code) {
    ParseResult r;
    r.status = ParseStatus::kBad;
    r.errorCode = code;
    return r;
}

}  // namespace

bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

const std::string* RtspRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (SameNoCase(key, name)) return &value;
    return nullptr;
}

ParseResult ParseRequest(std::string_view data, RtspRequest& out) {
    ParseResult result;
    if (data.empty()) return result;
    if (data[0] == '$') {
        if (data.size() < 4) return result;
        result.status = ParseStatus::kInterleaved;
        result.consumed = 4;
        result.interleavedChannel = static_cast<unsigned char>(data[1]);
        result.interleavedLength = static_cast<std::size_t>(static_cast<unsigned char>(data[2]))
                                       << 8 |
                                   static_cast<unsigned char>(data[3]);
        return result;
    }
    // Blank lines between requests are allowed.
    std::size_t start = 0;
    while (start < data.size() && (data[start] == '\r' || data[start] == '\n')) ++start;
    if (start == data.size()) return start > kMaxRequestHead ? Bad(400) : result;
    const std::size_t headEnd = data.find("\r\n\r\n", start);
    if (headEnd == std::string_view::npos) {
        if (data.size() - start > kMaxRequestHead) return Bad(413);
        // A request line that is plainly not RTSP is refused before its end.
        if (!IsTokenChar(data[start])) return Bad(400);
        return result;
    }
    if (headEnd + 4 - start > kMaxRequestHead) return Bad(413);
    const std::string_view head = data.substr(start, headEnd - start);

    RtspRequest req;
    std::size_t lineStart = 0;
    std::size_t lines = 0;
    bool first = true;
    long contentLength = 0;
    while (lineStart <= head.size()) {
        std::size_t lineEnd = head.find("\r\n", lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = head.size();
        const std::string_view line = head.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        if (++lines > kMaxHeaderLines + 1) return Bad(400);
        if (HasControl(line)) return Bad(400);
        if (first) {
            first = false;
            const std::size_t sp1 = line.find(' ');
            const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
            if (sp1 == 0 || sp2 == std::string_view::npos || sp2 == sp1 + 1 ||
                line.find(' ', sp2 + 1) != std::string_view::npos)
                return Bad(400);
            const std::string_view method = line.substr(0, sp1);
            if (!std::all_of(method.begin(), method.end(), IsTokenChar)) return Bad(400);
            const std::string_view version = line.substr(sp2 + 1);
            if (version.rfind("RTSP/", 0) != 0) return Bad(400);
            if (version != "RTSP/1.0") return Bad(505);
            req.method.assign(method);
            req.uri.assign(line.substr(sp1 + 1, sp2 - sp1 - 1));
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return Bad(400);
        const std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return Bad(400);
        req.headers.emplace_back(std::string(name), std::string(Trim(line.substr(colon + 1))));
        if (SameNoCase(name, "Content-Length")) {
            if (!ParseNumber(req.headers.back().second, contentLength)) return Bad(400);
            if (static_cast<std::size_t>(contentLength) > kMaxRequestBody) return Bad(413);
        }
        if (SameNoCase(name, "CSeq")) req.cseq = req.headers.back().second;
    }
    if (req.cseq.empty() || req.cseq.size() > 16 ||
        !std::all_of(req.cseq.begin(), req.cseq.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Bad(400);
    const std::size_t total = headEnd + 4 + static_cast<std::size_t>(contentLength);
    if (data.size() < total) return result;
    req.body.assign(data.substr(headEnd + 4, static_cast<std::size_t>(contentLength)));
    out = std::move(req);
    result.status = ParseStatus::kRequest;
    result.consumed = total;
    return result;
}

const char* ReasonPhrase(int code) {
    switch (code) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Request Entity Too Large";
        case 453:
            return "Not Enough Bandwidth";
        case 454:
            return "Session Not Found";
        case 455:
            return "Method Not Valid in This State";
        case 459:
            return "Aggregate Operation Not Allowed";
        case 461:
            return "Unsupported Transport";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "RTSP Version Not Supported";
        default:
            return "Error";
    }
}

std::string BuildResponse(int code, const std::string& cseq,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          const std::string& body) {
    std::string text = "RTSP/1.0 " + std::to_string(code) + " " + ReasonPhrase(code) + "\r\n";
    if (!cseq.empty()) text += "CSeq: " + cseq + "\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n";
    text += body;
    return text;
}

bool RequestPath(std::string_view uri, std::string& path) {
    std::string_view raw;
    if (uri.size() >= 7 && SameNoCase(uri.substr(0, 7), "rtsp://")) {
        const std::string_view rest = uri.substr(7);
        const std::size_t slash = rest.find('/');
        if (slash == 0) return false;
        raw = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    } else if (!uri.empty() && uri[0] == '/') {
        raw = uri;
    } else {
        return false;
    }
    raw = raw.substr(0, raw.find_first_of("?#"));
    std::string decoded;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%') {
            if (i + 2 >= raw.size()) return false;
            const int hi = HexValue(raw[i + 1]), lo = HexValue(raw[i + 2]);
            if (hi < 0 || lo < 0) return false;
            decoded += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            decoded += raw[i];
        }
    }
    if (HasControl(decoded) || decoded.find('\t') != std::string::npos) return false;
    path = std::move(decoded);
    return true;
}

StreamTarget ParseStreamPath(std::string_view path) {
    StreamTarget t;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::string suffix = std::string("/") + kTrackControl;
    if (path.size() > suffix.size() && path.substr(path.size() - suffix.size()) == suffix) {
        t.track = true;
        path.remove_suffix(suffix.size());
    }
    if (!path.empty() && path[0] == '/') path.remove_prefix(1);
    if (path.size() >= 3 && path.size() <= 4 && SameNoCase(path.substr(0, 2), "ch") &&
        path[2] != '0') {
        long n = 0;
        if (ParseNumber(path.substr(2), n) && n >= 1 && n <= 32) {
            t.channel = static_cast<int>(n) - 1;
            return t;
        }
    }
    t.name.assign(path);
    return t;
}

TransportParse ParseTransport(std::string_view header, TransportChoice& out) {
    bool sawAny = false;
    while (!header.empty()) {
        const std::size_t comma = header.find(',');
        const std::string_view spec = Trim(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        if (spec.empty()) continue;
        sawAny = true;
        TransportChoice choice;
        bool usable = true, multicast = false, haveClientPort = false;
        std::string_view rest = spec;
        bool firstPart = true;
        while (usable) {
            const std::size_t semi = rest.find(';');
            const std::string_view part = Trim(rest.substr(0, semi));
            if (firstPart) {
                firstPart = false;
                if (SameNoCase(part, "RTP/AVP/TCP")) {
                    choice.tcp = true;
                } else if (!SameNoCase(part, "RTP/AVP") && !SameNoCase(part, "RTP/AVP/UDP")) {
                    usable = false;
                }
            } else if (SameNoCase(part, "multicast")) {
                multicast = true;
            } else {
                const std::size_t eq = part.find('=');
                const std::string_view key = part.substr(0, eq);
                const std::string_view value =
                    eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
                const bool interleaved = SameNoCase(key, "interleaved");
                if (interleaved || SameNoCase(key, "client_port")) {
                    const std::size_t dash = value.find('-');
                    long a = 0, b = 0;
                    if (!ParseNumber(value.substr(0, dash), a)) return TransportParse::kBad;
                    b = a + 1;
                    if (dash != std::string_view::npos && !ParseNumber(value.substr(dash + 1), b))
                        return TransportParse::kBad;
                    if (interleaved) {
                        if (a > 255 || b > 255) return TransportParse::kBad;
                        choice.interleavedRtp = static_cast<int>(a);
                        choice.interleavedRtcp = static_cast<int>(b);
                    } else {
                        if (a < 1 || a > 65535 || b < 1 || b > 65535) return TransportParse::kBad;
                        choice.clientRtp = static_cast<int>(a);
                        choice.clientRtcp = static_cast<int>(b);
                        haveClientPort = true;
                    }
                }
            }
            if (semi == std::string_view::npos) break;
            rest = rest.substr(semi + 1);
        }
        if (!usable || multicast || (!choice.tcp && !haveClientPort)) continue;
        out = choice;
        return TransportParse::kOk;
    }
    return sawAny ? TransportParse::kUnsupported : TransportParse::kBad;
}

}  // namespace zeb::relay
