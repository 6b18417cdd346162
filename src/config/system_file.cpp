#include "config/system_file.h"

#include "config/xml_entries.h"

namespace zeb::config {

namespace {

// In the order of writing; each is the first element of its name.
constexpr EntryField<SystemValues> kSettings[] = {
    {"WebPort", nullptr, &SystemValues::webPort},
    {"RemotePort", nullptr, &SystemValues::remotePort},
    {"DDNSEn", nullptr, &SystemValues::ddnsEn},
    {"DDNSName", &SystemValues::ddnsName, nullptr},
    {"DDNSID", &SystemValues::ddnsId, nullptr},
    {"DDNSPW", &SystemValues::ddnsPw, nullptr},
    {"PreEn", nullptr, &SystemValues::preEn},
    {"PreValue", nullptr, &SystemValues::preValue},
    {"PostEn", nullptr, &SystemValues::postEn},
    {"PostValue", nullptr, &SystemValues::postValue},
    {"DiskRecycleEn", nullptr, &SystemValues::diskRecycleEn},
};

std::string Query(const char* name) {
    return std::string("//") + name;
}

}  // namespace

SystemValues SystemFile::Read() const {
    SystemValues values;
    for (const auto& s : kSettings)
        if (const XmlNode node = Doc().selectSingleNode(Query(s.name)))
            s.Store(values, node.text());
    return values;
}

void SystemFile::Write(const SystemValues& values) {
    for (const auto& s : kSettings) {
        const auto text = s.TextIn(values);
        if (!text) continue;
        if (XmlNode node = Doc().selectSingleNode(Query(s.name))) node.setText(*text);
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
