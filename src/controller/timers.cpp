// The controller's window timers: schedule clock, minute check, reconnect retry,
// companion watch, dynamic-DNS refresh and the record-store restart countdown.
#include <cstdio>

#include "controller/controller.h"

namespace zeb::controller {

void CSandpiperNVR_win32Dlg::OnTimer(UINT id) {
    loop_.AssertOnLoopThread("OnTimer");
    switch (id) {
        case TIMER_COMPANION_WATCH:
            parts_.companions->Run_NVRStreamRelay();
            parts_.companions->Run_SandpiperWebServer();
            break;
        case TIMER_SCHEDULE_CLOCK:
            OnScheduleClock();
            break;
        case TIMER_RECONNECT:
            loop_.KillTimer(TIMER_RECONNECT);
            parts_.cameras->StartReconnectThread();
            break;
        case TIMER_REBOOT_COUNTDOWN:
            RebootCountdownTick();
            break;
        case TIMER_DDNS_REFRESH:
            parts_.config->RefreshDDNS();
            break;
        case TIMER_MINUTE_CHECK:
            OnMinuteCheck();
            break;
        default:
            break;
    }
}

void CSandpiperNVR_win32Dlg::OnScheduleClock() {
    const SYSTEMTIME now = platform::NowUtc(clock_);
    if (m_stLastTimerUtc.wYear != 0) {
        if (now.wHour != m_stLastTimerUtc.wHour) {
            WriteLog("Update_RecordSchedule Start", 1);
            parts_.recording->Update_RecordSchedule();
            WriteLog("Update_RecordSchedule End", 1);
        } else {
            // Once a connected row without a schedule letter is met, the refresh
            // runs after it and after every later row of the pass.
            int pending = 0;
            for (int row = 0; row < m_ListChannel.GetItemCount(); ++row) {
                if (m_ListChannel.GetItemText(row, COL_CSTATUS) == "Connected" &&
                    m_ListChannel.GetItemText(row, COL_SCHEDULE).empty())
                    ++pending;
                if (pending > 0) {
                    parts_.recording->Update_RecordSchedule();
                    WriteLog("Update_RecordSchedule Start (Reboot) ", 1);
                }
            }
        }
    }
    m_stLastTimerUtc = now;
}

void CSandpiperNVR_win32Dlg::OnMinuteCheck() {
    parts_.cameras->checkConnection2Receive();
    const SYSTEMTIME now = platform::NowLocal(clock_);
    if (m_nLogKeepDays >= 1 && m_stLastTimerLocal.wYear != 0) {
        auto midnight = [](SYSTEMTIME& st) {
            st.wHour = st.wMinute = st.wSecond = st.wMilliseconds = st.wDayOfWeek = 0;
        };
        midnight(m_stLastTimerLocal);
        SYSTEMTIME today = now;
        midnight(today);
        const auto saved = platform::LocalSystemTimeToTime(m_stLastTimerLocal);
        const auto current = platform::LocalSystemTimeToTime(today);
        // Unsigned: a clock set back gives a large difference, so it counts as a date change.
        const auto diff = static_cast<std::uint32_t>(static_cast<std::int64_t>(current) - saved);
        if (diff / 86400 != 0) {
            WriteLog("Timer clearLogFile.", 1);
            StartLogCleanThread();
        }
    }
    m_stLastTimerLocal = now;
}

void CSandpiperNVR_win32Dlg::RebootCountdownTick() {
    if (m_bRebootFS.load() == 1) {
        if (m_nRebootCount != 0) {
            if (m_nRebootCount == 15) loop_.KillTimer(TIMER_RECONNECT);
            if (m_nRebootCount == 5) {
                if (parts_.cameras->Unload_ZEBCameraSDK() == 0)
                    WriteLog("Unload_ZEBCameraSDK() failed.", 1);
                if (parts_.recording->Unload_FileSystem() == 0)
                    WriteLog("Unload_FileSystem() failed.", 1);
            }
            char text[64];
            std::snprintf(text, sizeof(text), "Set reboot time: %02dsec\n", m_nRebootCount);
            WriteLog(text, 1);
            --m_nRebootCount;
        } else {
            m_nRebootCount = 15;
            m_bRebootFS = 0;
            if (parts_.recording->Update_FixedDrvList() == 0)
                WriteLog("Update_FixedDrvList() failed.", 1);
            parts_.cameras->Load_NVRCameraList();
            if (Start_FileSystem() == 0) WriteLog("Start_FileSystem() failed.", 1);
        }
        for (int i = 0; i < kChannelCount; ++i) SetChkReconnect(i, 0);
    }
    UpdateData();
}

}  // namespace zeb::controller
