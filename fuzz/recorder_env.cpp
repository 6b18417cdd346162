#include "recorder_env.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "config/config_paths.h"
#include "config/web_files.h"

namespace zeb::fuzz {

namespace {

// The shipped files, read once.
std::map<std::string, std::string>& Defaults() {
    static std::map<std::string, std::string> files;
    return files;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

RecorderEnv& RecorderEnv::Get() {
    static RecorderEnv* env = new RecorderEnv();  // lives to the process's end
    return *env;
}

RecorderEnv::RecorderEnv() {
    // A memory filesystem where there is one: every input rewrites several files
    // with fsync.
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
    if (std::getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK) == 0) folder = "/dev/shm";
    std::string pattern = folder + "/zebfuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    // Removed at exit: libFuzzer ends through exit() after its runs.
    static std::string removeAtExit;
    removeAtExit = root_;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(removeAtExit, ec);
    });

    loop.BindToCurrentThread();
    dlg = std::make_unique<controller::CSandpiperNVR_win32Dlg>(
        controller::ControllerDeps{clock, loop, timers, unbuilt.All(), root_, "/opt/zeb/bin"});
    dlg->m_strAppDataPath = root_;
    dlg->Set_ListControl_forMainDlg();
    config.m_strBasePath = root_;
    config.SetLog(&dlg->Log());

    if (config::InstallDefaultWebFiles(ZEB_WEB_XML_FOLDER, root_, nullptr) != 0) std::abort();
    for (const char* name : config::kDefaultWebFiles) Defaults()[name] = ReadAll(XmlPath(name));
    // Two cameras and two drives, so that edits and removals find their entries.
    for (const char* name : {config::kDeviceXml, config::kScheduleXml, config::kStorageXml})
        Defaults()[name] = ReadAll(std::string(ZEB_FUZZ_ENV_FOLDER) + "/" + name);
    drives.AddDrive('C', root_ + "/drive-c");
    drives.AddDrive('D', root_ + "/drive-d");
    Reset();
}

void RecorderEnv::Reset() {
    for (const auto& [name, text] : Defaults()) WriteFile(XmlPath(name), text);
    dlg->m_ListLog.DeleteAllItems();
    dlg->DiscardQueuedMessages();
    sdk.ClearCalls();
}

std::string RecorderEnv::TakeFile(const std::string& input, std::string_view name) {
    static constexpr std::string_view kCut = "\n--file--\n";
    const std::size_t cut = input.find(kCut);
    if (cut == std::string::npos) return input;
    WriteFile(XmlPath(name), std::string_view(input).substr(cut + kCut.size()));
    return input.substr(0, cut);
}

std::string RecorderEnv::XmlPath(std::string_view name) const {
    return config::XmlFilePath(root_, name);
}

void RecorderEnv::WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zeb::fuzz
