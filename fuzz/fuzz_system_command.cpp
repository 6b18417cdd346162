// "act=System": the field parsing and the system.xml edit, with the fake host
// standing in for the dynamic-DNS client and the companions.
#include <cstddef>
#include <cstdint>

#include "config/config_paths.h"
#include "recorder_env.h"
#include "support/fake_system_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& env = zeb::fuzz::RecorderEnv::Get();
    env.Reset();
    zeb::test::FakeSystemHost host;
    env.config.SetSystemHost(&host);
    const std::string command =
        env.TakeFile(zeb::fuzz::InputText(data, size), zeb::config::kSystemXml);
    if (env.config.LoadConfigDocuments() == 0) env.config.ReadSystemSettings();
    env.config.SystemCommand(command);
    env.config.SetSystemHost(nullptr);
    return 0;
}
