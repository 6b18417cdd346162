// The web command channel: a command text from the web server, recognised by
// its prefix, dispatched to its handler on the loop thread, answered with the
// handler's result.
#include "controller/web_command.h"

#include <cctype>

#include "controller/controller.h"
#include "platform/debug_output.h"
#include "platform/text_rules.h"

namespace zeb::controller {

std::uintptr_t RecognizeWebCommand(const std::string& text, std::uintptr_t senderCode) {
    static const struct {
        const char* prefix;
        int code;
    } kTable[] = {{"act=Device", WEB_CMD_DEVICE},     {"act=Storage", WEB_CMD_STORAGE},
                  {"act=Security", WEB_CMD_SECURITY}, {"act=Schedule", WEB_CMD_SCHEDULE},
                  {"act=System", WEB_CMD_SYSTEM},     {"act=SearchDevice", WEB_CMD_SEARCH_DEVICE}};
    for (const auto& entry : kTable) {
        if (text.rfind(entry.prefix, 0) == 0) return static_cast<std::uintptr_t>(entry.code);
    }
    return senderCode;
}

std::string MaskCommandSecrets(const std::string& text) {
    std::string out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('&', pos);
        if (end == std::string::npos) end = text.size();
        std::string field = text.substr(pos, end - pos);
        const std::size_t eq = field.find('=');
        if (eq != std::string::npos) {
            std::string key = field.substr(0, eq);
            for (auto& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (key.find("PW") != std::string::npos || key.find("PASS") != std::string::npos)
                field = field.substr(0, eq + 1) + "****";
            else if (key == "CAMADDR")
                field =
                    field.substr(0, eq + 1) + platform::RedactCameraAddress(field.substr(eq + 1));
        }
        out += field;
        if (end < text.size()) out += '&';
        pos = end + 1;
    }
    return out;
}

LRESULT CSandpiperNVR_win32Dlg::OnCopyData(COPYDATASTRUCT* cds) {
    std::string text;
    if (cds->lpData != nullptr) {
        text.assign(static_cast<const char*>(cds->lpData), cds->cbData);
        // The text ends at its NUL; bytes after it are not part of the command.
        if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    }
    platform::OutputDebugLine(MaskCommandSecrets(text));

    cds->dwData = RecognizeWebCommand(text, cds->dwData);
    int result = 0;
    switch (cds->dwData) {
        case WEB_CMD_DEVICE:
        case WEB_CMD_STORAGE:
        case WEB_CMD_SECURITY:
        case WEB_CMD_SCHEDULE:
        case WEB_CMD_SYSTEM:
            result = DispatchWebCommand(static_cast<int>(cds->dwData), text);
            if (result == WEB_CMD_SCHEDULE) parts_.recording->Update_RecordSchedule();
            break;
        case WEB_CMD_SEARCH_DEVICE:
            result = parts_.config->RestartDeviceSearch();
            break;
        case WEB_CMD_RESTORE:
        case WEB_CMD_STATUS: {
            COPYDATASTRUCT command{cds->dwData, static_cast<DWORD>(text.size()), text.c_str()};
            LRESULT answer = 0;
            parts_.config->HandleMessage(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&command),
                                         answer);
            result = static_cast<int>(answer);
            // The status is polled every few seconds and changes nothing: no log line.
            if (cds->dwData == WEB_CMD_STATUS) return result;
            break;
        }
        default:
            result = 0;
            break;
    }
    WriteLog("Return value: " + std::to_string(result), 1);
    return result;
}

int CSandpiperNVR_win32Dlg::DispatchWebCommand(int code, std::string text) {
    loop_.AssertOnLoopThread("DispatchWebCommand");
    switch (code) {
        case WEB_CMD_DEVICE:
            return parts_.cameras->DeviceCommand(text);
        case WEB_CMD_STORAGE:
            return parts_.recording->StorageCommand(text);
        case WEB_CMD_SCHEDULE: {
            int result = parts_.recording->ScheduleCommand(text);
            if (result == -406 && m_bSchedReloadA == 1 && m_bSchedReloadB == 1) {
                parts_.recording->Update_RecordSchedule();
                m_bSchedReloadA = 0;
                m_bSchedReloadB = 0;
                result = WEB_CMD_SCHEDULE;
            }
            return result;
        }
        case WEB_CMD_SYSTEM:
            return parts_.config->SystemCommand(text);
        default:
            return 0;
    }
}

}  // namespace zeb::controller
