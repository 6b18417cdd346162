// setup.ini as the recorder reads it at start-up, and the INI reader under it
// with the buffer sizes its callers use.
#include <array>
#include <cstddef>
#include <cstdint>

#include "config/config_paths.h"
#include "config/ini_reader.h"
#include "config/setup_ini.h"
#include "recorder_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& env = zeb::fuzz::RecorderEnv::Get();
    const std::string path = env.XmlPath(zeb::config::kSetupIni);
    zeb::fuzz::RecorderEnv::WriteFile(path, zeb::fuzz::InputText(data, size));

    int count = -1;
    std::array<int, zeb::config::kMaxAdjustMinutes> minutes{};
    zeb::config::LoadSetupIni(env.Root(), {count, minutes});
    if (count < 0 || count > zeb::config::kMaxAdjustMinutes) __builtin_trap();

    zeb::config::CIni ini;
    ini.SetPathName(path.c_str());
    (void)ini.GetString("DST_END_MINUTE", "DST_END_MINUTE_NUM", "0");
    (void)ini.GetString("dst_end_minute", "missing", nullptr);
    char buffer[8];
    for (std::size_t cap : {std::size_t{0}, std::size_t{1}, std::size_t{2}, sizeof(buffer)}) {
        const std::size_t n = zeb::config::ReadProfileString(
            path, "DST_END_MINUTE", "DST_END_MINUTE_NUM", "default", buffer, cap);
        if (cap > 0 && n >= cap) __builtin_trap();
    }
    return 0;
}
