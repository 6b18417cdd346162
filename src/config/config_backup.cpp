#include "config/config_backup.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "config/command_fields.h"
#include "config/config_paths.h"
#include "config/file_io.h"
#include "config/system_file.h"
#include "config/xml_document.h"
#include "platform/restore_handover.h"
#include "platform/text_rules.h"
#include "ui/user_interface.h"

namespace zeb::config {

namespace fs = std::filesystem;

namespace {

constexpr char kBackupTitle[] = "Select a Folder to Backup.";
constexpr char kRestoreTitle[] = " Select a Configuration Files(xml files)";
constexpr char kXmlPattern[] = "*.xml";
constexpr char kRestoreCompleteLine[] = "Configuration Files Restore Complete";
constexpr char kRestarterMissing[] = "Can't find Restarter Program.";
constexpr char kRestartNotice[] = "Configuration Files Applied . NVR Systems will be Restarted.";
constexpr char kRestarterName[] = "Restarter";
// A program start answers 31 or more when the program was started.
constexpr int kStartedCode = 31;

std::string CurrentFolder() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? std::string() : cwd.string();
}

bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool SameFolder(const std::string& a, const std::string& b) {
    std::error_code ea, eb;
    const fs::path ca = fs::canonical(a, ea);
    const fs::path cb = fs::canonical(b, eb);
    return !ea && !eb && ca == cb && fs::is_directory(ca, ea);
}

}  // namespace

CFolderDlg::CFolderDlg(int flag, std::string initialFolder, FolderBrowser browse)
    : m_nFlag(flag),
      m_strInitial(initialFolder.empty() ? CurrentFolder() : std::move(initialFolder)),
      browse_(std::move(browse)) {}

int CFolderDlg::DoModal() {
    (void)m_nFlag;
    m_strSelected.clear();
    if (browse_) m_strSelected = browse_(m_strTitle, m_strInitial);
    return m_strSelected.empty() ? 2 : 1;
}

namespace {

// Names of the regular files of folder that match pattern, in name order. Links
// are not followed: only files that live in the folder itself count.
std::vector<std::string> MatchingFiles(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->symlink_status(ec).type() != fs::file_type::regular) continue;
        if (fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool InRange(const std::optional<int>& value, int min, int max) {
    return !value || (*value >= min && *value <= max);
}

// The first system setting that a system command would refuse, or "".
std::string InvalidSystemSetting(const SystemValues& v) {
    if (!InRange(v.webPort, 1, 65535)) return "WebPort";
    if (!InRange(v.remotePort, 1, 65535)) return "RemotePort";
    if (!InRange(v.ddnsEn, 0, 1)) return "DDNSEn";
    if (v.ddnsName && !platform::IsHostLabel(*v.ddnsName)) return "DDNSName";
    return {};
}

}  // namespace

CopyResult CopyXmlFiles(const std::string& source, const std::string& destination,
                        const std::string& pattern) {
    CopyResult result;
    for (const std::string& name : MatchingFiles(source, pattern)) {
        std::string data;
        if (ReadWholeFile(source + name, data) != ReadResult::kOk ||
            !WriteFileAtomic(destination + name, data)) {
            result.ok = false;
            result.failedName = name;
            break;
        }
        ++result.copied;
    }
    return result;
}

std::string RestoreRefusal(const std::string& source) {
    const std::vector<std::string> names = MatchingFiles(source, kXmlPattern);
    for (const std::string& name : names) {
        XmlDocument doc;
        if (!doc.load(source + name)) return LoadFailureLine(name, doc);
        if (name != kSystemXml) continue;
        SystemFile file;
        if (!file.Load(source + name)) return LoadFailureLine(name, doc);
        if (const std::string bad = InvalidSystemSetting(file.Read()); !bad.empty())
            return name + " has an invalid " + bad + ".";
    }
    return {};
}

std::string RollBackConfiguration(const std::string& appDataPath) {
    const std::string config = XmlFolder(appDataPath) + "/";
    const std::string previous =
        platform::RestoreHandOver(appDataPath + "/ZEB NVR").PreviousFolder();
    const std::vector<std::string> kept = MatchingFiles(previous, kXmlPattern);
    if (kept.empty()) return "no configuration kept in " + previous;
    // A file the restore added goes; every kept one comes back whole.
    std::error_code ec;
    for (const std::string& name : MatchingFiles(config, kXmlPattern))
        if (!std::binary_search(kept.begin(), kept.end(), name)) fs::remove(config + name, ec);
    const CopyResult copy = CopyXmlFiles(previous, config, kXmlPattern);
    return copy.ok ? std::string() : "could not put back " + copy.failedName;
}

ConfigBackup::ConfigBackup(const std::string& appDataPath, ConfigBackupDeps deps)
    : appDataPath_(appDataPath), deps_(std::move(deps)) {}

std::string ConfigBackup::NvrFolder() const {
    return appDataPath_ + "/ZEB NVR";
}

std::string ConfigBackup::ConfigFolder() const {
    return XmlFolder(appDataPath_);
}

void ConfigBackup::CopyInto(const std::string& source, const std::string& destination) {
    const CopyResult copy = CopyXmlFiles(source, destination, kXmlPattern);
    // Each file is replaced whole, so a stop leaves every file either old or new.
    if (!copy.ok)
        deps_.log.WriteLog("Configuration file not copied: " + source + copy.failedName, 1);
}

bool ConfigBackup::ApplyRestore(const std::string& source) {
    if (const std::string why = RestoreRefusal(source); !why.empty()) {
        deps_.log.WriteLog("Restore refused, configuration unchanged: " + why, 1);
        return false;
    }
    // The configuration now is kept whole before the first file is replaced.
    const std::string previous = NvrFolder() + "/previous/";
    std::error_code ec;
    fs::create_directories(previous, ec);
    fs::permissions(previous, fs::perms::owner_all, ec);
    for (const std::string& old : MatchingFiles(previous, kXmlPattern))
        fs::remove(previous + old, ec);
    const CopyResult kept = CopyXmlFiles(ConfigFolder() + "/", previous, kXmlPattern);
    if (!kept.ok) {
        deps_.log.WriteLog(
            "Restore refused, configuration unchanged: the current files could not be kept in " +
                previous,
            1);
        return false;
    }
    CopyInto(source, ConfigFolder() + "/");
    // The Restarter watches the next start and puts previous/ back if it fails.
    platform::RestoreHandOver handOver(NvrFolder());
    handOver.ClearStarted();
    if (!handOver.MarkPending())
        deps_.log.WriteLog("Restore not guarded: the restore mark could not be written.", 1);
    return true;
}

void ConfigBackup::Notify(const std::string& text, bool box) {
    ui::IUserInterface* face = deps_.face.UserInterface();
    if (box && face != nullptr) {
        face->MessageBox(text, "ZEB NVR", ui::MB_OK);
    } else {
        deps_.log.WriteLog(text, 1);
    }
}

FolderBrowser ConfigBackup::Browser() {
    return [this](const std::string& title, const std::string& initial) {
        ui::IUserInterface* face = deps_.face.UserInterface();
        return face != nullptr ? face->BrowseForFolder(title, initial) : std::string();
    };
}

void ConfigBackup::BackupConfiguration() {
    CFolderDlg folder(0, NvrFolder(), Browser());
    folder.SetTitle(kBackupTitle);
    if (folder.DoModal() != 1) return;
    const std::string destination = folder.GetSelectedFolder() + "/";
    CopyInto(ConfigFolder() + "/", destination);
    deps_.log.WriteLog("Configuration Files Backup Complete.\n Backup Position: " + destination, 1);
}

void ConfigBackup::RestoreConfiguration() {
    CFolderDlg folder(0, NvrFolder(), Browser());
    folder.SetTitle(kRestoreTitle);
    if (folder.DoModal() != 1) return;
    if (!ApplyRestore(folder.GetSelectedFolder() + "/")) return;
    deps_.log.WriteLog(kRestoreCompleteLine, 1);
    if (RestartThroughRestarter(true) == 1) {
        if (deps_.exitNoConfirm) deps_.exitNoConfirm();
    }
}

int ConfigBackup::RestartThroughRestarter(bool confirm) {
    const std::size_t cut = deps_.modulePath.find_last_of("/\\");
    const std::string folder =
        cut == std::string::npos ? std::string() : deps_.modulePath.substr(0, cut);
    const std::string restarter = folder + "/" + kRestarterName;
    if (!IsRegularFile(restarter) || access(restarter.c_str(), X_OK) != 0) {
        Notify(kRestarterMissing, confirm);
        return 0;
    }
    Notify(kRestartNotice, confirm);
    // The module path is one argument: blanks in it need no quoting.
    const int rc = deps_.launcher.StartProgram(restarter, {deps_.modulePath});
    if (rc < kStartedCode) {
        // Exiting now would leave nobody to start the recorder again.
        deps_.log.WriteLog(
            "Restarter did not start (" + std::to_string(rc) + "); NVR keeps running.", 1);
        return 0;
    }
    return 1;
}

int ConfigBackup::RestoreCommand(const std::string& text) {
    const std::string folder = PercentDecode(CommandFieldValue(text, "Folder"));
    // Only the folder the web server fills is taken: a command cannot make the
    // recorder read configuration from anywhere else.
    if (folder.empty() || !SameFolder(folder, NvrFolder() + "/WebServer/restore")) {
        deps_.log.WriteLog("Restore refused: not the web server's restore folder.", 1);
        return -601;
    }
    if (!ApplyRestore(folder + "/")) return -603;
    deps_.log.WriteLog(kRestoreCompleteLine, 1);
    if (RestartThroughRestarter(false) != 1) return -602;
    // Posted: the web server gets its answer before the recorder goes.
    deps_.loop.PostMessage(core::WM_NVR_TERMINATE, 0, 0);
    return 601;
}

}  // namespace zeb::config
