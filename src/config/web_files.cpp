#include "config/web_files.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>

#include "config/config_paths.h"
#include "config/file_io.h"
#include "config/xml_document.h"
#include "platform/paths.h"

namespace zeb::config {

namespace {

bool HoldsPasswords(const char* name) {
    return std::strcmp(name, kDeviceXml) == 0 || std::strcmp(name, kSystemXml) == 0;
}

// Takes group and other rights away from an object of this user.
void MakeOwnerOnly(const std::string& path, mode_t mode) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || st.st_uid != getuid()) return;
    if ((st.st_mode & 077) != 0) chmod(path.c_str(), mode);
}

void Log(logging::ILogSink* log, const std::string& line) {
    if (log != nullptr) log->WriteLog(line, 0);
}

}  // namespace

std::string DefaultWebFilesFolder(const std::string& programFolder) {
    const std::filesystem::path folder(programFolder);
    const std::string beside = (folder / ".." / "share" / "zeb-nvr" / "xml").lexically_normal();
    const std::string below =
        (folder / ".." / ".." / "share" / "zeb-nvr" / "xml").lexically_normal();
    if (!PathExists(beside + "/" + kSystemXml) && PathExists(below + "/" + kSystemXml))
        return below;
    return beside;
}

std::string DefaultWebFilesFolder() {
    return DefaultWebFilesFolder(platform::ProgramFolder());
}

int InstallDefaultWebFiles(const std::string& sourceFolder, const std::string& appDataPath,
                           logging::ILogSink* log) {
    const std::string folder = XmlFolder(appDataPath);
    platform::CreateFolderPath(folder);
    MakeOwnerOnly(folder, 0700);
    int missing = 0;
    for (const char* name : kDefaultWebFiles) {
        const std::string target = folder + "/" + name;
        if (PathExists(target)) {
            if (HoldsPasswords(name)) MakeOwnerOnly(target, 0600);
            continue;
        }
        std::string data;
        bool ok = ReadWholeFile(sourceFolder + "/" + name, data) == ReadResult::kOk &&
                  WriteFileAtomic(target, data, true);
        if (ok || PathExists(target)) {
            if (ok) Log(log, std::string("Default web file installed: ") + name);
        } else {
            Log(log, std::string("Default web file not installed: ") + name);
            ++missing;
        }
    }
    return missing;
}

int LogUnusableConfigFiles(const std::string& appDataPath, logging::ILogSink& log) {
    static const struct {
        const char* name;
        const char* root;  // "" for the stylesheet
    } kFiles[] = {{kDeviceXml, "devices"}, {kScheduleXml, "schedules"}, {kStorageXml, "storages"},
                  {kSystemXml, "system"},  {kCameraDbXml, "cameraDB"},  {kIndentXsl, ""}};
    int lines = 0;
    auto line = [&](const std::string& text) {
        log.WriteLog(text, 1);
        ++lines;
    };
    for (const auto& file : kFiles) {
        const std::string path = XmlFilePath(appDataPath, file.name);
        if (file.name == std::string_view(kStorageXml) && !PathExists(path)) continue;
        XmlDocument doc;
        if (!doc.load(path)) {
            line(LoadFailureLine(file.name, doc));
        } else if (*file.root != 0) {
            const std::string root = doc.documentElement().baseName();
            if (root != file.root)
                line(std::string(file.name) + ": root element <" + root + ">, expected <" +
                     file.root + ">.");
        } else {
            XmlDocument probe;
            if (!probe.loadXML("<a><b/></a>") || !probe.transformNodeToObject(doc, probe))
                line(std::string(file.name) + ": not a usable stylesheet.");
        }
    }
    return lines;
}

}  // namespace zeb::config
