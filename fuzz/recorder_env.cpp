#include "recorder_env.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "config/config_paths.h"
#include "config/web_files.h"

// libxml2 seeds the hashing of its dictionaries from time(): with the time of
// each start, its allocations, and so the addresses our code compares, changed
// from one run to the next, and the same input covered other edges. Nothing of
// the recorder calls time() (it has its clock); this one answers the virtual
// clock's start.
extern "C" std::time_t time(std::time_t* out) noexcept {
    constexpr auto kFixed = static_cast<std::time_t>(zeb::fuzz::kFixedUnixMs / 1000);
    if (out != nullptr) *out = kFixed;
    return kFixed;
}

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

// A folder of this process, "<folder>/zebfuzz.<process id in letters>". The name
// has the same length and kind of characters in every run: the configuration
// code walks the path, and a random name made the same input cover other edges
// from one run to the next. A lock held while the process lives tells a folder
// left by an ended one (a crash skips the clean-up) from one in use in another
// PID namespace, which gets a random name instead.
std::string MakeRoot(const std::string& folder) {
    std::string name = folder + "/zebfuzz.";
    auto pid = static_cast<unsigned long>(getpid());
    for (int i = 0; i < 7; ++i, pid /= 26) name += static_cast<char>('a' + pid % 26);
    const int lock = open((name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) == 0) {
        std::error_code ec;
        std::filesystem::remove_all(name, ec);
        if (std::filesystem::create_directory(name, ec)) return name;  // the lock stays held
    }
    if (lock >= 0) close(lock);
    std::string pattern = folder + "/zebfuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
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
    root_ = MakeRoot(folder);
    // Removed at exit: libFuzzer ends through exit() after its runs.
    static std::string removeAtExit;
    removeAtExit = root_;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(removeAtExit, ec);
        std::filesystem::remove(removeAtExit + ".lock", ec);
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
