#include "config/device_file.h"

#include "config/text_convert.h"
#include "config/xml_entries.h"
#include "platform/text_rules.h"

namespace zeb::config {

namespace {

using Field = EntryField<DeviceEntry>;

// In file order: the index of a field is its position after "ChNo".
constexpr Field kFields[] = {
    {"ChNo", nullptr, &DeviceEntry::chNo},
    {"CamName", &DeviceEntry::camName, nullptr},
    {"CamAddr", &DeviceEntry::camAddr, nullptr},
    {"CamMacAddress", &DeviceEntry::camMacAddress, nullptr},
    {"CamPort", nullptr, &DeviceEntry::camPort},
    {"CamDesc", &DeviceEntry::camDesc, nullptr},
    {"CamManufacture", &DeviceEntry::camManufacture, nullptr},
    {"CamModel", &DeviceEntry::camModel, nullptr},
    {"CamVideoType", &DeviceEntry::camVideoType, nullptr},
    {"CamProtocol", &DeviceEntry::camProtocol, nullptr},
    {"UserID", &DeviceEntry::userID, nullptr},
    {"UserPW", &DeviceEntry::userPW, nullptr},
};
constexpr std::size_t kEntryChildren = std::size(kFields);

const Field* FieldNamed(std::string_view name) {
    for (const Field& f : kFields)
        if (name == f.name) return &f;
    return nullptr;
}

bool HoldsAny(const DeviceEntry& e) {
    for (const Field& f : kFields)
        if (f.IsSetIn(e)) return true;
    return false;
}

}  // namespace

std::vector<DeviceEntry> DeviceFile::Read() const {
    std::vector<DeviceEntry> entries;
    for (const XmlNode& device : Doc().selectNodes("//device")) {
        entries.emplace_back();
        for (const XmlNode& child : device.childNodes()) {
            const Field* f = FieldNamed(child.baseName());
            if (f == nullptr) continue;
            const bool starts = f->number == &DeviceEntry::chNo ? HoldsAny(entries.back())
                                                                : f->IsSetIn(entries.back());
            if (starts) entries.emplace_back();
            f->Store(entries.back(), child.text());
        }
    }
    return entries;
}

bool DeviceFile::Add(const DeviceEntry& entry) {
    XmlNode root = Doc().documentElement();
    XmlNode device = Doc().createElement("device");
    if (!root || !device) return false;
    for (const Field& f : kFields)
        if (!AppendTextChild(Doc(), device, f.name, f.TextIn(entry).value_or(""))) return false;
    return root.appendChild(device);
}

DeviceEdit DeviceFile::Modify(int chNo, const DeviceEntry& change, DeviceEntry& stored) {
    for (const XmlNode& device : Doc().selectNodes("//device")) {
        const XmlNodeList children = device.childNodes();
        std::size_t at = 0;
        while (at < children.length() && children.item(at).baseName() != "ChNo") ++at;
        if (at == children.length() || DecimalValue(children.item(at).text()) != chNo) continue;
        if (children.length() - at < kEntryChildren) return DeviceEdit::kTooShort;
        for (std::size_t pos = 1; pos < kEntryChildren; ++pos) {
            const auto text = kFields[pos].TextIn(change);
            if (text && !children.item(at + pos).setText(*text)) return DeviceEdit::kWriteFailed;
        }
        for (std::size_t pos = 1; pos < kEntryChildren; ++pos) {
            const XmlNode child = children.item(at + pos);
            if (child.baseName() == kFields[pos].name) kFields[pos].Store(stored, child.text());
        }
        return DeviceEdit::kDone;
    }
    return DeviceEdit::kNoEntry;
}

int DeviceFile::MoveAddressCredentials(bool& ok) {
    ok = true;
    int moved = 0;
    for (const XmlNode& device : Doc().selectNodes("//device")) {
        XmlNode addr = ChildNamed(device, "CamAddr");
        XmlNode user = ChildNamed(device, "UserID");
        XmlNode password = ChildNamed(device, "UserPW");
        if (!addr) continue;
        std::string address = addr.text();
        std::string userText = user ? user.text() : std::string();
        std::string passwordText = password ? password.text() : std::string();
        if (!platform::MoveUrlCredentials(address, userText, passwordText)) continue;
        ++moved;
        const auto write = [&](XmlNode& node, const char* name, const std::string& text) {
            return node ? node.setText(text) : AppendTextChild(Doc(), device, name, text);
        };
        ok = write(addr, "CamAddr", address) && write(user, "UserID", userText) &&
             write(password, "UserPW", passwordText) && ok;
    }
    return moved;
}

void DeviceFile::Delete(int chNo) {
    RemoveChannelEntries(Doc(), "//device", chNo);
}

}  // namespace zeb::config
