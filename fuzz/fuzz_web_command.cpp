// How the controller takes a command message: OnCopyData on a real controller
// (every subsystem unbuilt), the prefix recognition, the masking of secrets for
// the debug output and the field reading the handlers share.
#include <cstddef>
#include <cstdint>

#include "config/command_fields.h"
#include "controller/web_command.h"
#include "recorder_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& env = zeb::fuzz::RecorderEnv::Get();
    // The first byte picks the sender's code, the rest is the message's bytes.
    static const std::uintptr_t kSenders[] = {0,
                                              zeb::core::WEB_CMD_DEVICE,
                                              zeb::core::WEB_CMD_RESTORE,
                                              zeb::core::WEB_CMD_STATUS,
                                              zeb::core::WEB_CMD_SEARCH_DEVICE,
                                              0xFFFFFFFFu};
    const std::uintptr_t sender = size > 0 ? kSenders[data[0] % std::size(kSenders)] : 0;
    const std::string bytes = size > 0 ? zeb::fuzz::InputText(data + 1, size - 1) : std::string();

    env.dlg->m_ListLog.DeleteAllItems();
    COPYDATASTRUCT cds{sender, static_cast<DWORD>(bytes.size()), bytes.data()};
    env.dlg->OnCopyData(&cds);

    const std::string text = bytes.substr(0, bytes.find('\0'));
    (void)zeb::controller::RecognizeWebCommand(text, sender);
    (void)zeb::controller::MaskCommandSecrets(text);
    for (const auto& field : zeb::config::SplitCommandFields(text)) {
        (void)zeb::config::UpToSecondEquals(field.value);
        (void)zeb::config::PercentDecode(std::string(field.value));
    }
    (void)zeb::config::CommandFieldValue(text, "act");
    return 0;
}
