#include "archive/fleet.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "archive/recorder_id.h"
#include "platform/text_rules.h"

namespace zeb::archive {
namespace {

// A JSON document of the registration's size: depth and element count are bounded.
struct JsonValue {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool flag = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    // An object's members: names[i] is the name of members[i] (a vector of the incomplete
    // type itself is allowed, a pair holding it is not).
    std::vector<std::string> names;
    std::vector<JsonValue> members;

    const JsonValue* Member(std::string_view name) const {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return &members[i];
        return nullptr;
    }
};

class JsonParser {
  public:
    explicit JsonParser(std::string_view text) : text_(text) {}

    bool Document(JsonValue& out) {
        if (!Value(out, 0)) return false;
        Blanks();
        return pos_ == text_.size();
    }

  private:
    static constexpr int kMaxDepth = 8;
    static constexpr int kMaxElements = 4096;

    void Blanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }
    bool Take(char c) {
        Blanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool Word(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    bool Value(JsonValue& out, int depth) {
        if (depth > kMaxDepth || ++elements_ > kMaxElements) return false;
        Blanks();
        if (pos_ >= text_.size()) return false;
        const char c = text_[pos_];
        if (c == '{') return Object(out, depth);
        if (c == '[') return Array(out, depth);
        if (c == '"') {
            out.kind = JsonValue::kString;
            return String(out.text);
        }
        if (Word("true") || Word("false")) {
            out.kind = JsonValue::kBool;
            out.flag = c == 't';
            return true;
        }
        if (Word("null")) return true;
        return Number(out);
    }
    bool Object(JsonValue& out, int depth) {
        out.kind = JsonValue::kObject;
        ++pos_;
        if (Take('}')) return true;
        do {
            Blanks();
            std::string key;
            JsonValue value;
            if (!String(key) || !Take(':') || !Value(value, depth + 1)) return false;
            out.names.push_back(std::move(key));
            out.members.push_back(std::move(value));
        } while (Take(','));
        return Take('}');
    }
    bool Array(JsonValue& out, int depth) {
        out.kind = JsonValue::kArray;
        ++pos_;
        if (Take(']')) return true;
        do {
            JsonValue value;
            if (!Value(value, depth + 1)) return false;
            out.items.push_back(std::move(value));
        } while (Take(','));
        return Take(']');
    }
    bool Number(JsonValue& out) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() &&
               std::string_view("+-0123456789.eE").find(text_[pos_]) != std::string_view::npos)
            ++pos_;
        if (pos_ == start) return false;
        const std::string digits(text_.substr(start, pos_ - start));
        char* end = nullptr;
        out.kind = JsonValue::kNumber;
        out.number = std::strtod(digits.c_str(), &end);
        return end == digits.c_str() + digits.size() && std::isfinite(out.number);
    }
    static void Utf8(unsigned code, std::string& out) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    bool String(std::string& out) {
        if (pos_ >= text_.size() || text_[pos_] != '"') return false;
        ++pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) return false;
            const char e = text_[pos_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    out += ' ';
                    break;
                case 'u': {
                    if (pos_ + 4 > text_.size()) return false;
                    unsigned code = 0;
                    for (int i = 0; i < 4; ++i) {
                        const char h = text_[pos_++];
                        const int v = h >= '0' && h <= '9'   ? h - '0'
                                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                      : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                             : -1;
                        if (v < 0) return false;
                        code = code * 16 + static_cast<unsigned>(v);
                    }
                    // Surrogates (characters beyond the first plane) are not names' business.
                    Utf8(code >= 0xD800 && code <= 0xDFFF ? '?' : code, out);
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int elements_ = 0;
};

// Whether the character at code point c is shown as itself: not a C1 control, nor a
// direction mark or override that would make a name read otherwise than it is.
bool Shown(unsigned c) {
    return !(c >= 0x80 && c <= 0x9F) && !(c >= 0x200E && c <= 0x200F) &&
           !(c >= 0x202A && c <= 0x202E) && !(c >= 0x2066 && c <= 0x2069);
}

// A name from another machine as it may be shown: well-formed UTF-8 only (other bytes
// dropped), no control or direction characters, at most kMaxFleetText bytes.
std::string CleanText(const std::string& text) {
    std::string kept;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t n = lead < 0x80           ? 1
                              : (lead >> 5) == 0x6  ? 2
                              : (lead >> 4) == 0xE  ? 3
                              : (lead >> 3) == 0x1E ? 4
                                                    : 0;
        unsigned code = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
        bool whole = n != 0 && i + n <= text.size();
        for (std::size_t k = 1; whole && k < n; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not text either.
        const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
        whole =
            whole && code >= least[n] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (!whole) {
            ++i;
            continue;
        }
        if (Shown(code)) kept.append(text, i, n);
        i += n;
    }
    return platform::CleanCameraText(kept, kMaxFleetText);
}

std::string Text(const JsonValue& object, std::string_view name) {
    const JsonValue* v = object.Member(name);
    return v != nullptr && v->kind == JsonValue::kString ? v->text : std::string();
}

bool Flag(const JsonValue& object, std::string_view name) {
    const JsonValue* v = object.Member(name);
    return v != nullptr && v->kind == JsonValue::kBool && v->flag;
}

// The characters an address may carry as it is written into a page or a link.
bool UrlCharacters(std::string_view url) {
    if (url.size() > kMaxFleetUrl) return false;
    for (char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F ||
            std::string_view("\"'<>\\`{}|^").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

bool HasScheme(std::string_view url, std::string_view scheme) {
    return url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme;
}

// "scheme://host[:port]" of an address: its part up to the first "/" after the scheme.
std::string Authority(const std::string& url) {
    const std::size_t start = url.find("://");
    if (start == std::string::npos) return {};
    const std::size_t end = url.find_first_of("/?#", start + 3);
    return url.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3);
}

}  // namespace

std::string FleetKey(const std::string& recorderId) {
    return std::string(kFleetPrefix) + recorderId + ".json";
}

bool SafeWebUrl(const std::string& url) {
    return UrlCharacters(url) && (HasScheme(url, "http://") || HasScheme(url, "https://")) &&
           Authority(url).find('@') == std::string::npos && !Authority(url).empty();
}

std::string FleetWebAddress(const std::string& listenAddress, bool https, int port,
                            const std::string& publicUrl) {
    if (!publicUrl.empty()) return SafeWebUrl(publicUrl) ? publicUrl : std::string();
    const std::string& a = listenAddress;
    const bool local = a.empty() || platform::IsLoopbackAddress(a) || a == "localhost" ||
                       a == "0.0.0.0" || a == "::";
    if (local || port <= 0 || port > 65535) return {};
    const std::string host = a.find(':') != std::string::npos ? "[" + a + "]" : a;
    const std::string url =
        std::string(https ? "https://" : "http://") + host + ":" + std::to_string(port) + "/";
    return SafeWebUrl(url) ? url : std::string();
}

std::string FleetRelayAddress(const std::string& webUrl, int port) {
    if (webUrl.empty() || port <= 0 || port > 65535) return {};
    std::string host = Authority(webUrl);
    // The port of the web address goes; an IPv6 host keeps its brackets.
    const std::size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos)
        host.resize(colon);
    return host.empty() ? std::string() : "rtsp://" + host + ":" + std::to_string(port);
}

std::string FleetRegistrationJson(const FleetRegistration& r, const std::string& extraFields) {
    using platform::JsonString;
    std::string out = "{\"id\":" + JsonString(r.id) + ",\"name\":" + JsonString(r.name) +
                      ",\"url\":" + JsonString(r.url) + ",\"relay\":" + JsonString(r.relay) +
                      ",\"lastSeenUtc\":" + std::to_string(r.lastSeenUtc) + ",\"channels\":[";
    for (std::size_t i = 0; i < r.channels.size(); ++i) {
        const FleetChannel& c = r.channels[i];
        out += std::string(i == 0 ? "" : ",") + "{\"number\":" + std::to_string(c.number) +
               ",\"camera\":" + JsonString(c.camera) +
               ",\"connected\":" + (c.connected ? "true" : "false") +
               ",\"recording\":" + (c.recording ? "true" : "false") + "}";
    }
    return out + "]" + extraFields + "}";
}

bool ParseFleetRegistration(const std::string& text, FleetRegistration& out) {
    if (text.size() > kMaxFleetObjectBytes) return false;
    JsonValue doc;
    if (!JsonParser(text).Document(doc) || doc.kind != JsonValue::kObject) return false;
    const JsonValue* seen = doc.Member("lastSeenUtc");
    const JsonValue* channels = doc.Member("channels");
    if (seen == nullptr || seen->kind != JsonValue::kNumber || seen->number < 0 ||
        seen->number > 1e12)
        return false;
    FleetRegistration r;
    r.id = Text(doc, "id");
    if (!ValidRecorderId(r.id)) return false;
    r.name = CleanText(Text(doc, "name"));
    r.url = Text(doc, "url");
    if (!SafeWebUrl(r.url)) r.url.clear();
    r.relay = Text(doc, "relay");
    if (!UrlCharacters(r.relay) || !HasScheme(r.relay, "rtsp://")) r.relay.clear();
    r.lastSeenUtc = static_cast<std::int64_t>(seen->number);
    if (channels != nullptr && channels->kind == JsonValue::kArray) {
        for (const JsonValue& c : channels->items) {
            const JsonValue* number = c.Member("number");
            if (c.kind != JsonValue::kObject || number == nullptr ||
                number->kind != JsonValue::kNumber || number->number < 1 ||
                number->number > static_cast<double>(kMaxFleetChannels))
                continue;
            if (r.channels.size() == kMaxFleetChannels) break;
            r.channels.push_back({static_cast<int>(number->number), CleanText(Text(c, "camera")),
                                  Flag(c, "connected"), Flag(c, "recording")});
        }
    }
    out = std::move(r);
    return true;
}

s3link::Status ReadFleet(s3link::IObjectStore& store, std::vector<FleetRegistration>& out,
                         int& refused) {
    out.clear();
    refused = 0;
    std::vector<s3link::ObjectInfo> objects;
    if (s3link::Status s = store.List(kFleetPrefix, objects); !s.ok()) return s;
    const std::string suffix = ".json";
    for (const s3link::ObjectInfo& o : objects) {
        const std::string id = o.key.substr(std::string_view(kFleetPrefix).size());
        if (out.size() == kMaxFleetRecorders) {
            ++refused;
            continue;
        }
        if (o.size < 0 || static_cast<std::size_t>(o.size) > kMaxFleetObjectBytes ||
            id.size() <= suffix.size() ||
            id.compare(id.size() - suffix.size(), suffix.size(), suffix) != 0) {
            ++refused;
            continue;
        }
        std::vector<std::uint8_t> bytes;
        // One byte more than allowed tells an object that grew since the list. A read that
        // meets the object's owner rewriting it may get a server error: tried once more,
        // then that one object is left out (the engine being down or refusing us is not).
        auto read = [&] {
            return store.GetRange(o.key, 0, static_cast<std::int64_t>(kMaxFleetObjectBytes) + 1,
                                  bytes);
        };
        s3link::Status s = read();
        if (s.code == s3link::kErrServer || s.code == s3link::kErrMalformed) s = read();
        if (s.code == s3link::kErrNotFound) continue;  // deleted since the list
        if (s.code == s3link::kErrServer || s.code == s3link::kErrMalformed) {
            ++refused;
            continue;
        }
        if (!s.ok()) return s;
        FleetRegistration r;
        if (!ParseFleetRegistration(std::string(bytes.begin(), bytes.end()), r) ||
            FleetKey(r.id) != o.key) {
            ++refused;
            continue;
        }
        out.push_back(std::move(r));
    }
    std::sort(out.begin(), out.end(), [](const FleetRegistration& a, const FleetRegistration& b) {
        return a.name != b.name ? a.name < b.name : a.id < b.id;
    });
    return {};
}

}  // namespace zeb::archive
