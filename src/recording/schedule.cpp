#include "recording/schedule.h"

#include "config/config_paths.h"
#include "config/schedule_file.h"
#include "config/system_file.h"
#include "config/text_convert.h"
#include "contracts/net_open_sdk.h"
#include "recording/command_fields.h"

namespace zeb::recording {

namespace {

// The event settings of a schedule command and their system.xml settings.
struct EventSetting {
    const char* key;
    std::optional<int> config::SystemValues::*file;
    int CSilverlightMenu::*value;
};
constexpr EventSetting kEventSettings[] = {
    {"PreEn", &config::SystemValues::preEn, &CSilverlightMenu::m_nPreEn},
    {"PreValue", &config::SystemValues::preValue, &CSilverlightMenu::m_nPreValue},
    {"PostEn", &config::SystemValues::postEn, &CSilverlightMenu::m_nPostEn},
    {"PostValue", &config::SystemValues::postValue, &CSilverlightMenu::m_nPostValue},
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

RecordSchedule::RecordSchedule(ScheduleDeps deps)
    : s_(deps.state),
      status_(deps.status),
      channelList_(deps.channelList),
      log_(deps.log),
      config_(deps.config),
      clock_(deps.clock) {}

int RecordSchedule::Init_RecordSchedule() {
    for (core::Channel& ch : s_.m_Channel) ch.m_nRecordMode = 3;
    return 1;
}

int RecordSchedule::Update_RecordSchedule() {
    if (config_.LoadConfigDocuments() < 0) return 0;
    const SYSTEMTIME now = platform::NowLocal(clock_);
    const std::size_t day = now.wDayOfWeek;
    const std::size_t hour = now.wHour;
    for (const config::ScheduleEntry& entry : config_.ScheduleDoc().Entries()) {
        const int ch = entry.chNo - 1;
        if (ch < 0 || ch >= core::kChannelCount) continue;
        const std::string& plan = entry.days[day];
        Apply(ch, hour < plan.size() ? plan[hour] : '\0');
    }
    status_.UpdateData();
    return 1;
}

void RecordSchedule::Apply(int ch, char plan) {
    core::Channel& channel = s_.m_Channel.At(ch);
    auto& mode = channel.m_nRecordMode;
    const bool connected = channel.bCameraConnect.load() == 1;
    const int row = status_.FindChannelRow(ch + 1);
    // The slot lock keeps the session from being replaced while it is told to play or pause.
    core::MutexLock slot(channel.m_csSlot);
    CNetOpenSDK* session = channel.m_pNetOpen;
    if (plan == '1' || plan == '2') {
        if (mode.load() == 3 && connected) {
            const int r = session != nullptr ? session->Play() : NETSDK_E_STATE;
            if (r != 0) WriteLog(plan == '1' ? "-1" : "-2");
        }
        mode = plan - '0';
        if (plan == '2' && channelList_.GetItemText(row, core::COL_CSTATUS) == "Connected")
            channelList_.SetItemText(row, core::COL_RSTATUS, "Waiting");
    } else {
        if (mode.load() != 3 && connected) {
            const int r = session != nullptr ? session->Pause() : NETSDK_E_STATE;
            if (r != 0) WriteLog("-3");
        }
        mode = 3;
    }
    if (row < channelList_.GetItemCount())
        channelList_.SetItemText(row, core::COL_SCHEDULE, ScheduleLetter(mode.load()));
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
    config::ScheduleFile schedule;
    config::SystemFile system;
    if (!schedule.Load(schedulePath) || !system.Load(systemPath)) return -403;

    schedule.SetDays(command_.chNo, command_.days);

    config::SystemValues events;
    for (const auto& s : kEventSettings)
        if (KeyOccursAfterStart(payload, s.key)) events.*s.file = config_.*s.value;
    system.Write(events);
    if (KeyOccursAfterStart(payload, "PreEn")) {
        s_.m_bSchedReloadA = 1;
        s_.m_bSchedReloadB = 1;
    } else {
        s_.m_bSchedReloadA = 0;
    }

    for (const auto& [doc, path] :
         {std::pair<config::ConfigFile*, const std::string*>{&schedule, &schedulePath},
          {&system, &systemPath}}) {
        if (!doc->Save(*path)) return -404;
        if (config_.AlignXML_usingXSL(*path) != 1) {
            WriteLog("AlignXML_usingXSL() failed at update fixed drive list.");
            return 0;
        }
    }
    return kScheduleSaved;
}

}  // namespace zeb::recording
