#include "config/storage_file.h"

#include <cctype>
#include <cstdio>

#include "config/text_convert.h"
#include "config/xml_entries.h"

namespace zeb::config {

namespace {

void AppendHex(std::string& out, unsigned char b) {
    char hex[4];
    std::snprintf(hex, sizeof(hex), "=%02X", b);
    out += hex;
}

char DriveLetter(const std::string& name) {
    if (name.size() != 1) return 0;
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return c >= 'A' && c <= 'Z' ? c : 0;
}

}  // namespace

std::size_t StorageFile::EntryCount() const {
    return Doc().selectNodes("//storage").length();
}

bool StorageFile::AnyDriveEnabled() const {
    for (const XmlNode& entry : Doc().selectNodes("//storage")) {
        for (const XmlNode& child : entry.childNodes())
            if (child.baseName() == "DrvEn" && child.text() == "1") return true;
    }
    return false;
}

std::string StorageFile::EnabledDriveLetters() const {
    std::string letters;
    for (const XmlNode& entry : Doc().selectNodes("//storage")) {
        char letter = 0;
        for (const XmlNode& child : entry.childNodes()) {
            const std::string name = child.baseName();
            if (name == "DrvName") letter = DriveLetter(child.text());
            if (name == "DrvEn" && child.text() == "1" && letter != 0) letters += letter;
        }
    }
    return letters;
}

void StorageFile::RemoveAll() {
    for (const XmlNode& entry : Doc().selectNodes("//storage"))
        entry.parentNode().removeChild(entry);
}

bool StorageFile::Append(const StorageEntry& entry) {
    XmlDocument& doc = Doc();
    XmlNode storage = doc.createElement("storage");
    return storage && doc.documentElement().appendChild(storage) &&
           AppendTextChild(doc, storage, "DrvName", std::string(1, entry.letter)) &&
           AppendTextChild(doc, storage, "DrvEn", entry.enabled ? "1" : "0") &&
           AppendTextChild(doc, storage, "DrvRes", std::to_string(entry.freeGb)) &&
           AppendTextChild(doc, storage, "DrvDesc", entry.label);
}

std::vector<std::string> StorageFile::SetDrives(std::string_view names, std::string_view enables) {
    std::vector<std::string> enabled;
    std::size_t i = 0;
    for (const XmlNode& entry : Doc().selectNodes("//storage")) {
        const XmlNodeList children = entry.childNodes();
        if (i < names.size()) children.item(0).setText(names.substr(i, 1));
        if (i < enables.size()) {
            children.item(1).setText(enables.substr(i, 1));
            if (enables[i] == '1') enabled.push_back(children.item(0).text());
        }
        ++i;
    }
    return enabled;
}

bool StorageFile::DrivesMatch(std::string_view names, std::string_view enables) const {
    std::size_t i = 0;
    for (const XmlNode& entry : Doc().selectNodes("//storage")) {
        const XmlNodeList children = entry.childNodes();
        if (i < names.size() && children.item(0).text() != names.substr(i, 1)) return false;
        if (i < enables.size() && children.item(1).text() != enables.substr(i, 1)) return false;
        ++i;
    }
    return true;
}

std::string EncodeEqualsHex(std::string_view label) {
    static constexpr unsigned char kReplacement[] = {0xEF, 0xBF, 0xBD};
    std::string out;
    while (!label.empty()) {
        const std::size_t len = Utf8SequenceLength(label);
        if (len == 0) {
            for (unsigned char b : kReplacement) AppendHex(out, b);
            label.remove_prefix(1);
            continue;
        }
        const auto c = static_cast<unsigned char>(label[0]);
        if (len > 1) {
            for (std::size_t i = 0; i < len; ++i)
                AppendHex(out, static_cast<unsigned char>(label[i]));
        } else if (c == '=' || (c < 0x20 && c != '\t')) {
            AppendHex(out, c);
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            out += static_cast<char>(c);
        }
        label.remove_prefix(len);
    }
    return out;
}

std::string StorageXmlText(const std::vector<StorageDrive>& drives) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<storages>\r\n";
    for (const auto& d : drives) {
        const unsigned res = d.freeMb < 1024 ? 1 : d.freeMb / 1024;
        char lines[160];
        std::snprintf(lines, sizeof(lines),
                      "\t<storage>\r\n\t\t<DrvName>%c</DrvName>\r\n\t\t<DrvEn>%d</DrvEn>\r\n"
                      "\t\t<DrvRes>%u</DrvRes>\r\n",
                      d.letter, d.selected ? 1 : 0, res);
        text += lines;
        text += "\t\t<DrvDesc>" + EncodeEqualsHex(d.label) + "</DrvDesc>\r\n\t</storage>\r\n";
    }
    text += "</storages>\r\n";
    return text;
}

}  // namespace zeb::config
