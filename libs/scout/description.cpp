#include "scout/description.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <cstring>
#include <memory>

namespace zeb::scout {

namespace {

struct DocDeleter {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

bool IsNamed(const xmlNode* n, const char* name) {
    return n->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

const xmlNode* Child(const xmlNode* parent, const char* name) {
    for (const xmlNode* c = parent->children; c != nullptr; c = c->next)
        if (IsNamed(c, name)) return c;
    return nullptr;
}

// The element's own text (text and CDATA children), trimmed and cut.
std::string Text(const xmlNode* n) {
    std::string out;
    for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            out += reinterpret_cast<const char*>(c->content);
        if (out.size() > 4 * kMaxDescriptionText) break;
    }
    std::size_t b = out.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    std::size_t e = out.find_last_not_of(" \t\r\n");
    out = out.substr(b, e - b + 1);
    if (out.size() > kMaxDescriptionText) {
        out.resize(kMaxDescriptionText);
        // Do not leave half a UTF-8 sequence at the cut.
        std::size_t lead = out.size();
        while (lead > 0 && out.size() - lead < 4 &&
               (static_cast<unsigned char>(out[lead - 1]) & 0xC0) == 0x80)
            --lead;
        if (lead > 0) {
            unsigned char c = static_cast<unsigned char>(out[lead - 1]);
            std::size_t need = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
            if (out.size() - (lead - 1) < need) out.resize(lead - 1);
        }
    }
    return out;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view s) {
    std::wstring out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        out += ok ? static_cast<wchar_t>(cp) : L'\xFFFD';
        i += ok ? len : 1;
    }
    return out;
}

std::string ResolveUrl(std::string_view base, std::string_view ref) {
    if (ref.empty()) return {};
    if (StartsWithNoCase(ref, "http://") || StartsWithNoCase(ref, "https://"))
        return std::string(ref);
    if (ref.find(':') != std::string_view::npos && ref.find(':') < ref.find('/')) return {};
    std::size_t scheme = base.find("://");
    if (scheme == std::string_view::npos) return {};
    std::size_t pathStart = base.find('/', scheme + 3);
    std::string_view origin = base.substr(0, pathStart);
    if (ref.size() > 1 && ref[0] == '/' && ref[1] == '/')
        return std::string(base.substr(0, scheme + 1)) + std::string(ref);
    if (ref.front() == '/') return std::string(origin) + std::string(ref);
    // Relative to the base's folder.
    std::string_view folder = pathStart == std::string_view::npos
                                  ? std::string_view("/")
                                  : base.substr(pathStart, base.rfind('/') - pathStart + 1);
    return std::string(origin) + std::string(folder) + std::string(ref);
}

std::optional<UPnPDeviceInfo> ParseDeviceDescription(std::string_view xml,
                                                     const std::string& location) {
    if (xml.empty() || xml.size() > 4u * 1024 * 1024) return std::nullopt;
    // No network, no entity substitution, no DTD loading; errors stay quiet.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, DocDeleter> doc(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, options));
    if (!doc) return std::nullopt;
    // Device descriptions never carry a document type; one that does is refused
    // whole, so no entity of it can be expanded.
    if (doc->intSubset != nullptr || doc->extSubset != nullptr) return std::nullopt;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr || !IsNamed(root, "root")) return std::nullopt;
    const xmlNode* device = Child(root, "device");
    if (device == nullptr) return std::nullopt;

    UPnPDeviceInfo info;
    info.location = location;
    std::string base = location;
    if (const xmlNode* urlBase = Child(root, "URLBase")) {
        std::string b = Text(urlBase);
        if (StartsWithNoCase(b, "http://") || StartsWithNoCase(b, "https://")) base = b;
    }
    if (const xmlNode* n = Child(device, "UDN")) info.udn = Utf8ToWide(Text(n));
    if (const xmlNode* n = Child(device, "serialNumber")) info.serialNumber = Utf8ToWide(Text(n));
    if (const xmlNode* n = Child(device, "friendlyName")) info.friendlyName = Utf8ToWide(Text(n));
    if (const xmlNode* n = Child(device, "modelName")) {
        info.modelName = Utf8ToWide(Text(n));
        info.hasModelName = true;
    }
    if (const xmlNode* n = Child(device, "presentationURL")) {
        info.presentationURL = Utf8ToWide(ResolveUrl(base, Text(n)));
        info.hasPresentationURL = true;
    }
    return info;
}

}  // namespace zeb::scout
