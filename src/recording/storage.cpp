#include "recording/storage.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "config/config_paths.h"
#include "config/file_io.h"
#include "config/storage_file.h"
#include "config/system_file.h"
#include "config/text_convert.h"
#include "recording/command_fields.h"
#include "ui/record_drive_model.h"
#include "ui/user_interface.h"

namespace zeb::recording {

StorageFiles::StorageFiles(StorageDeps deps) : deps_(std::move(deps)) {
    if (!deps_.sleepMs)
        deps_.sleepMs = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

int StorageFiles::CheckStorageXML() {
    const std::string path = config::XmlFilePath(deps_.config.m_strBasePath, config::kStorageXml);
    if (!config::PathExists(path)) return -1;
    config::StorageFile file;
    if (!file.Load(path)) return -2;
    if (file.EntryCount() == 0) return -3;
    return file.AnyDriveEnabled() ? 0 : -4;
}

bool StorageFiles::ChooseDrives(std::vector<config::StorageDrive>& out) {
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

    std::vector<config::StorageDrive> table;
    if (!ChooseDrives(table)) return -1;
    // A file that cannot be written leaves start-up to fail at the drive list.
    config::WriteFileAtomic(config::XmlFilePath(deps_.config.m_strBasePath, config::kStorageXml),
                            config::StorageXmlText(table));
    return 0;
}

int StorageFiles::Update_FixedDrvList() {
    CSilverlightMenu& cfg = deps_.config;
    if (cfg.LoadConfigDocuments() < 0) return 0;
    config::StorageFile& doc = cfg.StorageDoc();

    const std::string enabled = doc.EnabledDriveLetters();
    deps_.state.m_strRecordDrive = enabled;
    deps_.status.UpdateData();

    doc.RemoveAll();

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
        const bool on = enabled.find(d.letter) != std::string::npos;
        if (!doc.Append({d.letter, on, free >> 30, d.label})) return 0;
    }
    return cfg.SaveConfigDocuments() >= 0 ? 1 : 0;
}

int StorageFiles::StorageCommand(const std::string& payload) {
    const auto fields = SplitCommandFields(payload);
    bool valid = false;
    for (const auto& f : fields)
        if (f.key == "act") valid = f.value == "Storage";
    if (!valid) {
        // Nothing changes: a restart already pending goes on.
        WriteLog("Invalid parameter.");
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
    // The store restarts (the countdown) only for drive entries that change; the
    // recycle flag is only saved (the store does not read it). Continuous writes
    // stop before a drive entry changes.
    const bool drivesChange = !cfg.StorageDoc().DrivesMatch(command_.drvName, command_.drvEn);
    if (drivesChange) {
        deps_.state.m_bRebootFS = 1;
        deps_.sleepMs(100);
    }
    // Entries beyond a shorter text stay as they are.
    for (const std::string& name : cfg.StorageDoc().SetDrives(command_.drvName, command_.drvEn)) {
        char line[32];
        std::snprintf(line, sizeof(line), "Set [%c] drive enable.", name.empty() ? ' ' : name[0]);
        WriteLog(line);
    }
    // A recycle flag never received is left as the file has it.
    if (command_.diskRecycleReceived) {
        config::SystemValues recycle;
        recycle.diskRecycleEn = command_.diskRecycleEn;
        cfg.SystemDoc().Write(recycle);
    }
    const int saved = cfg.SaveConfigDocuments();
    if (!drivesChange) WriteLog("Record drives unchanged: the record store keeps running.");
    return saved < 0 ? saved : 201;
}

std::string StorageFiles::EnabledDriveString() const {
    return deps_.config.StorageDoc().EnabledDriveLetters();
}

}  // namespace zeb::recording
