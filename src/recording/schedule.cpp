#include "recording/schedule.h"

#include "config/config_paths.h"
#include "config/text_convert.h"
#include "contracts/net_open_sdk.h"
#include "recording/command_fields.h"

namespace zeb::recording {

using config::XmlDocument;
using config::XmlNode;

namespace {

// A schedule entry: ChNo, CamName, then the seven days by position.
constexpr std::size_t kScheduleChildren = 9;
constexpr std::size_t kFirstDay = 2;

// The event settings of a schedule command and their system.xml elements.
struct EventSetting {
    const char* key;
    const char* query;
    int CSilverlightMenu::*value;
};
constexpr EventSetting kEventSettings[] = {
    {"PreEn", "//PreEn", &CSilverlightMenu::m_nPreEn},
    {"PreValue", "//PreValue", &CSilverlightMenu::m_nPreValue},
    {"PostEn", "//PostEn", &CSilverlightMenu::m_nPostEn},
    {"PostValue", "//PostValue", &CSilverlightMenu::m_nPostValue},
};

}  // namespace

const char* ScheduleLetter(int mode) {
    switch (mode) {
        case 1:
            return "C";
        case 2:
            return "E";
        default:
            return "N";
    }
}

RecordSchedule::RecordSchedule(controller::CSandpiperNVR_win32Dlg& dlg, CSilverlightMenu& config,
                               platform::IClock& clock)
    : dlg_(dlg), config_(config), clock_(clock) {}

int RecordSchedule::Init_RecordSchedule() {
    for (auto& mode : dlg_.m_nRecordMode) mode = 3;
    return 1;
}

int RecordSchedule::Update_RecordSchedule() {
    if (config_.LoadConfigDocuments() < 0) return 0;
    const SYSTEMTIME now = platform::NowLocal(clock_);
    const std::size_t day = now.wDayOfWeek;
    const std::size_t hour = now.wHour;
    for (const XmlNode& entry : config_.m_pScheduleDoc->selectNodes("//schedule")) {
        const auto children = entry.childNodes();
        // An entry without its seven days cannot be read by position.
        if (children.length() < kScheduleChildren) continue;
        for (const XmlNode& child : children) {
            if (child.baseName() != "ChNo") continue;
            const int ch = config::DecimalValue(child.text()) - 1;
            if (ch < 0 || ch >= controller::kChannelCount) continue;
            const std::string plan = children.item(kFirstDay + day).text();
            Apply(ch, hour < plan.size() ? plan[hour] : '\0');
        }
    }
    dlg_.UpdateData();
    return 1;
}

void RecordSchedule::Apply(int ch, char plan) {
    const auto i = static_cast<std::size_t>(ch);
    auto& mode = dlg_.m_nRecordMode[i];
    const bool connected = dlg_.m_Channel[i].bCameraConnect == 1;
    CNetOpenSDK* session = dlg_.m_pNetOpen[i];
    const int row = dlg_.FindChannelRow(ch + 1);
    if (plan == '1' || plan == '2') {
        if (mode == 3 && connected) {
            const int r = session != nullptr ? session->Play() : NETSDK_E_STATE;
            if (r != 0) WriteLog(plan == '1' ? "-1" : "-2");
        }
        mode = plan - '0';
        if (plan == '2' &&
            dlg_.m_ListChannel.GetItemText(row, controller::COL_CSTATUS) == "Connected")
            dlg_.m_ListChannel.SetItemText(row, controller::COL_RSTATUS, "Waiting");
    } else {
        if (mode != 3 && connected) {
            const int r = session != nullptr ? session->Pause() : NETSDK_E_STATE;
            if (r != 0) WriteLog("-3");
        }
        mode = 3;
    }
    if (row < dlg_.m_ListChannel.GetItemCount())
        dlg_.m_ListChannel.SetItemText(row, controller::COL_SCHEDULE, ScheduleLetter(mode));
}

int RecordSchedule::ScheduleCommand(const std::string& payload) {
    const auto fields = SplitCommandFields(payload);
    bool valid = false;
    for (const auto& f : fields)
        if (f.key == "act") valid = f.value == "Schedule";
    if (!valid) return -402;
    for (const auto& [key, value] : fields) {
        if (key == "ChNo") {
            command_.chNo = config::DecimalValue(value);
        } else if (key.size() == 2 && key[0] == 'W' && key[1] >= '1' && key[1] <= '7') {
            command_.days[static_cast<std::size_t>(key[1] - '1')] = value;
        } else {
            for (const auto& s : kEventSettings)
                if (key == s.key) config_.*s.value = config::DecimalValue(value);
        }
    }

    const std::string schedulePath =
        config::XmlFilePath(config_.m_strBasePath, config::kScheduleXml);
    const std::string systemPath = config::XmlFilePath(config_.m_strBasePath, config::kSystemXml);
    XmlDocument schedule, system;
    if (!schedule.load(schedulePath) || !system.load(systemPath)) return -403;

    std::size_t index = 0;
    for (const XmlNode& entry : schedule.selectNodes("//schedule")) {
        const auto children = entry.childNodes();
        for (std::size_t k = 0; k < children.length(); ++k) {
            if (children.item(k).baseName() != "ChNo") continue;
            const int value = config::DecimalValue(children.item(k).text());
            const bool selected = (command_.chNo == 0 && value == static_cast<int>(index) + 1) ||
                                  value == command_.chNo;
            if (!selected) continue;
            // The seven children after the one that follows ChNo (CamName).
            for (std::size_t d = 0; d < command_.days.size(); ++d) {
                const std::string& text = command_.days[d];
                if (!text.empty()) children.item(k + kFirstDay + d).setText(text);
            }
        }
        ++index;
    }

    for (const auto& s : kEventSettings) {
        if (!KeyOccursAfterStart(payload, s.key)) continue;
        if (XmlNode node = system.selectSingleNode(s.query))
            node.setText(std::to_string(config_.*s.value));
    }
    if (KeyOccursAfterStart(payload, "PreEn")) {
        dlg_.m_bSchedReloadA = 1;
        dlg_.m_bSchedReloadB = 1;
    } else {
        dlg_.m_bSchedReloadA = 0;
    }

    for (const auto& [doc, path] :
         {std::pair<XmlDocument*, const std::string*>{&schedule, &schedulePath},
          {&system, &systemPath}}) {
        if (!doc->save(*path)) return -404;
        if (config_.AlignXML_usingXSL(*path) != 1) {
            WriteLog("AlignXML_usingXSL() failed at update fixed drive list.");
            return 0;
        }
    }
    return kScheduleSaved;
}

}  // namespace zeb::recording
