// "act=Storage": the field parsing and the storage.xml / system.xml edits.
#include <cstddef>
#include <cstdint>

#include "config/config_paths.h"
#include "recorder_env.h"
#include "recording/storage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& env = zeb::fuzz::RecorderEnv::Get();
    env.Reset();
    zeb::recording::StorageFiles storage(
        {*env.dlg, *env.dlg, *env.dlg, env.dlg->Log(), env.config, env.drives, [](int) {}});
    storage.StorageCommand(
        env.TakeFile(zeb::fuzz::InputText(data, size), zeb::config::kStorageXml));
    (void)storage.EnabledDriveString();
    env.dlg->m_bRebootFS = 0;
    return 0;
}
