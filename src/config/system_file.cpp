#include "config/system_file.h"

#include "config/text_convert.h"
#include "config/xml_document.h"

namespace zeb::config {

namespace {

// A setting: its element name and its value, a number or a text.
struct Setting {
    const char* query;
    std::optional<int> SystemValues::*number;
    std::optional<std::string> SystemValues::*text;
};

constexpr Setting kSettings[] = {
    {"//WebPort", &SystemValues::webPort, nullptr},
    {"//RemotePort", &SystemValues::remotePort, nullptr},
    {"//DDNSEn", &SystemValues::ddnsEn, nullptr},
    {"//DDNSName", nullptr, &SystemValues::ddnsName},
    {"//DDNSID", nullptr, &SystemValues::ddnsId},
    {"//DDNSPW", nullptr, &SystemValues::ddnsPw},
    {"//PreEn", &SystemValues::preEn, nullptr},
    {"//PreValue", &SystemValues::preValue, nullptr},
    {"//PostEn", &SystemValues::postEn, nullptr},
    {"//PostValue", &SystemValues::postValue, nullptr},
    {"//DiskRecycleEn", &SystemValues::diskRecycleEn, nullptr},
};

}  // namespace

SystemValues SystemFile::Read() const {
    SystemValues values;
    for (const Setting& s : kSettings) {
        const XmlNode node = Doc().selectSingleNode(s.query);
        if (!node) continue;
        if (s.number != nullptr) {
            values.*s.number = DecimalValue(node.text());
        } else {
            values.*s.text = node.text();
        }
    }
    return values;
}

void SystemFile::Write(const SystemValues& values) {
    for (const Setting& s : kSettings) {
        std::optional<std::string> text;
        if (s.number != nullptr) {
            if (const auto& n = values.*s.number) text = std::to_string(*n);
        } else {
            text = values.*s.text;
        }
        if (!text) continue;
        if (XmlNode node = Doc().selectSingleNode(s.query)) node.setText(*text);
    }
}

void SystemFile::StampVersion(std::string_view version) {
    for (XmlNode system : Doc().selectNodes("//system")) {
        for (XmlNode child : system.childNodes()) {
            if (child.baseName() == "VerInfo") child.setText(version);
        }
    }
}

}  // namespace zeb::config
