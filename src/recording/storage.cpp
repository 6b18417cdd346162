#include "recording/storage.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

#include "config/config_paths.h"
#include "config/file_io.h"
#include "config/text_convert.h"
#include "recording/command_fields.h"
#include "ui/record_drive_model.h"
#include "ui/user_interface.h"

namespace zeb::recording {

using config::XmlDocument;
using config::XmlNode;

namespace {

// Length of the valid UTF-8 sequence at the start of s, 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    return len;
}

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

bool AppendTextElement(XmlDocument& doc, XmlNode parent, std::string_view name,
                       const std::string& text) {
    XmlNode e = doc.createElement(name);
    return e && e.setText(text) && parent.appendChild(e);
}

}  // namespace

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

std::string EnabledDriveLetters(const XmlDocument& storage) {
    std::string letters;
    for (const XmlNode& entry : storage.selectNodes("//storage")) {
        char letter = 0;
        for (const XmlNode& child : entry.childNodes()) {
            const std::string name = child.baseName();
            if (name == "DrvName") letter = DriveLetter(child.text());
            if (name == "DrvEn" && child.text() == "1" && letter != 0) letters += letter;
        }
    }
    return letters;
}

StorageFiles::StorageFiles(StorageDeps deps) : deps_(std::move(deps)) {
    if (!deps_.sleepMs)
        deps_.sleepMs = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

int StorageFiles::CheckStorageXML() {
    const std::string path = config::XmlFilePath(deps_.config.m_strBasePath, config::kStorageXml);
    if (!config::PathExists(path)) return -1;
    XmlDocument doc;
    if (!doc.load(path)) return -2;
    const auto entries = doc.selectNodes("//storage");
    if (entries.length() == 0) return -3;
    for (const XmlNode& entry : entries) {
        for (const XmlNode& child : entry.childNodes())
            if (child.baseName() == "DrvEn" && child.text() == "1") return 0;
    }
    return -4;
}

bool StorageFiles::ChooseDrives(std::vector<StorageDrive>& out) {
    std::vector<ui::DriveInfo> present;
    for (const platform::DriveInfo& d : deps_.drives.ListDrives()) {
        present.push_back({d.letter,
                           d.type == platform::DriveType::Removable ? ui::DriveType::Removable
                                                                    : ui::DriveType::Fixed,
                           d.totalBytes, d.freeBytes, d.label});
    }
    ui::RecordDriveModel model;
    model.Fill(present);
    // Without a face the drives are chosen the way the dialog would be answered.
    ui::IUserInterface* face = deps_.face.UserInterface();
    const bool chosen = face != nullptr ? face->RecordDriveDialog(model) == ui::IDOK
                                        : model.ChooseWithoutAsking() > 0;
    if (!chosen) {
        if (face == nullptr) WriteLog(ui::kSelectRecordStorage);
        return false;
    }
    out.clear();
    std::string letters;
    for (std::size_t i = 0; i < model.Table().size(); ++i) {
        const ui::RecordDriveEntry& e = model.Table()[i];
        if (e.listed != 1) continue;
        out.push_back({static_cast<char>('A' + i), e.selected == 1, e.free, e.label});
        if (e.selected == 1) letters += out.back().letter;
    }
    if (face == nullptr) WriteLog("Record Drive: " + letters + " selected without asking.");
    return true;
}

int StorageFiles::CreateStorageXML() {
    const int check = CheckStorageXML();
    if (check == 0) return 0;
    WriteLog("DiskCheck Info : " + std::to_string(check));

    std::vector<StorageDrive> table;
    if (!ChooseDrives(table)) return -1;
    // A file that cannot be written leaves start-up to fail at the drive list.
    config::WriteFileAtomic(config::XmlFilePath(deps_.config.m_strBasePath, config::kStorageXml),
                            StorageXmlText(table));
    return 0;
}

int StorageFiles::Update_FixedDrvList() {
    CSilverlightMenu& cfg = deps_.config;
    if (cfg.LoadConfigDocuments() < 0) return 0;
    XmlDocument& doc = *cfg.m_pStorageDoc;

    const std::string enabled = EnabledDriveLetters(doc);
    deps_.state.m_strRecordDrive = enabled;
    deps_.status.UpdateData();

    for (const XmlNode& entry : doc.selectNodes("//storage")) entry.parentNode().removeChild(entry);

    XmlNode root = doc.documentElement();
    bool first = true;
    for (const platform::DriveInfo& d : deps_.drives.ListDrives()) {
        if (d.letter < 'A' || d.letter > kLastFixedDriveLetter) continue;
        if (d.type != platform::DriveType::Fixed) continue;
        std::uint64_t total = 0, free = d.freeBytes;
        if (!deps_.drives.FreeSpace(d.letter, &total, &free)) {
            if (first) {
                WriteLog("GetDiskFreeSpaceEx() failed at update fixed drive list.");
                deps_.face.ShowMessageBoxAsync("Warning: Not found HDD information.", "ZEB NVR",
                                               ui::MB_OK | ui::MB_ICONWARNING);
                return 0;
            }
            // A later drive that cannot be read keeps the figure of the listing.
            free = d.freeBytes;
        }
        first = false;
        XmlNode entry = doc.createElement("storage");
        const bool on = enabled.find(d.letter) != std::string::npos;
        if (!entry || !root.appendChild(entry) ||
            !AppendTextElement(doc, entry, "DrvName", std::string(1, d.letter)) ||
            !AppendTextElement(doc, entry, "DrvEn", on ? "1" : "0") ||
            !AppendTextElement(doc, entry, "DrvRes", std::to_string(free >> 30)) ||
            !AppendTextElement(doc, entry, "DrvDesc", d.label))
            return 0;
    }
    return cfg.SaveConfigDocuments() >= 0 ? 1 : 0;
}

int StorageFiles::StorageCommand(const std::string& payload) {
    core::SharedState& state = deps_.state;
    // Continuous writes stop before anything changes.
    state.m_bRebootFS = 1;
    deps_.sleepMs(100);

    const auto fields = SplitCommandFields(payload);
    bool valid = false;
    for (const auto& f : fields)
        if (f.key == "act") valid = f.value == "Storage";
    if (!valid) {
        WriteLog("Invalid parameter.");
        state.m_bRebootFS = 0;
        command_.drvName.clear();
        command_.drvEn.clear();
        return 0;
    }
    for (const auto& [key, value] : fields) {
        if (key == "DrvName") {
            command_.drvName = value;
        } else if (key == "DrvEn") {
            command_.drvEn = value;
        } else if (key == "DiskRecyleEn") {
            command_.diskRecycleEn = config::DecimalValue(value);
            command_.diskRecycleReceived = true;
        }
    }

    CSilverlightMenu& cfg = deps_.config;
    if (cfg.LoadConfigDocuments() < 0) WriteLog("-6");
    std::size_t i = 0;
    for (const XmlNode& entry : cfg.m_pStorageDoc->selectNodes("//storage")) {
        const auto children = entry.childNodes();
        // Entries beyond a shorter text stay as they are.
        if (i < command_.drvName.size()) children.item(0).setText(command_.drvName.substr(i, 1));
        if (i < command_.drvEn.size()) {
            children.item(1).setText(command_.drvEn.substr(i, 1));
            if (command_.drvEn[i] == '1') {
                const std::string name = children.item(0).text();
                char line[32];
                std::snprintf(line, sizeof(line), "Set [%c] drive enable.",
                              name.empty() ? ' ' : name[0]);
                WriteLog(line);
            }
        }
        ++i;
    }
    // A recycle flag never received is left as the file has it.
    if (command_.diskRecycleReceived) {
        if (XmlNode node = cfg.m_pSystemDoc->selectSingleNode("//DiskRecycleEn"))
            node.setText(std::to_string(command_.diskRecycleEn));
    }
    const int saved = cfg.SaveConfigDocuments();
    return saved < 0 ? saved : 201;
}

std::string StorageFiles::EnabledDriveString() const {
    return EnabledDriveLetters(*deps_.config.m_pStorageDoc);
}

}  // namespace zeb::recording
