// The reconnect thread, the receive watchdog, the once-a-second refresh and
// the channel list's double click.
#include <chrono>
#include <cstdio>

#include "camera_sessions.h"
#include "recording/frame_clock.h"

namespace zeb::cameras {

using controller::kChannelCount;

namespace {

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

bool CameraSessions::DueForReconnection(int index) const {
    return dlg_.m_pNetOpen[static_cast<std::size_t>(index)] != nullptr &&
           dlg_.m_Channel[static_cast<std::size_t>(index)].bCameraConnect == 0;
}

void CameraSessions::StartReconnectThread() {
    if (dlg_.m_bReconnectRunning.load() != 0) return;
    bool due = false;
    for (int i = 0; i < kChannelCount && !due; ++i) {
        std::lock_guard lock(slotLock_[static_cast<std::size_t>(i)]);
        due = DueForReconnection(i);
    }
    if (!due) {
        dlg_.Loop().KillTimer(controller::TIMER_RECONNECT);
        dlg_.Loop().SetTimer(controller::TIMER_RECONNECT, 15000);
        return;
    }
    if (m_hReconnectThread.joinable()) m_hReconnectThread.join();
    // Set here as well as by the thread, so that no second start slips in before it runs.
    dlg_.m_bReconnectRunning.store(1);
    m_hReconnectThread = std::thread([this] { Thread_Update_TryCameraReconnect(); });
}

void CameraSessions::TryConnect(int index) {
    controller::ChannelRecord& rec = Record(index);
    CNetOpenSDK* session = dlg_.m_pNetOpen[static_cast<std::size_t>(index)];
    char line[160];
    std::snprintf(line, sizeof(line), "CH[%02d] Thread_Update_TryCameraReconnect :  Connect - %d\n",
                  index + 1, static_cast<int>(rec.bCameraConnect));
    Log(line);
    if (rec.bChkReconnect == 1) {
        std::snprintf(line, sizeof(line), "CH[%02d] bChkReconnect is TRUE***********************",
                      index + 1);
        Log(line);
    }
    rec.bTryConnect = 1;
    const int r = session->Connect(
        rec.strCamAddr.c_str(), static_cast<unsigned>(static_cast<int>(rec.nCamPort)),
        rec.strUserID.c_str(), rec.strUserPW.c_str(),
        static_cast<TRANS_PROTOCOL>(static_cast<int>(rec.nProtocol)),
        static_cast<STREMA_TYPE>(static_cast<int>(rec.nStreamType)), 5, 0, 0, 0);
    if (r == 0) {
        dlg_.m_nPendingConnect.fetch_add(1);
        return;
    }
    std::snprintf(line, sizeof(line), "CH[%02d] m_pNetOpen->Connect Error - %d\n", index + 1, r);
    Log(line);
    Log("start - reinit NetSDK");
    Reinit_NetSDK(index);
    Log("end - reinit NetSDK");
}

void CameraSessions::SpaceConnect(std::int64_t previousStartMs) {
    const std::int64_t due = previousStartMs + connectGapMs_;
    const std::int64_t now = clock_.MonotonicMs();
    if (due > now) connectWait_(static_cast<int>(due - now));
}

void CameraSessions::Thread_Update_TryCameraReconnect() {
    dlg_.m_bReconnectRunning.exchange(1);
    dlg_.m_nPendingConnect.exchange(0);
    // Only channels that are due wait, and only for the connects started before them
    // in this pass: a lone reconnect starts at once.
    bool started = false;
    std::int64_t lastStartMs = 0;
    for (int i = 0; i < kChannelCount && !stopping_.load(); ++i) {
        const auto slot = static_cast<std::size_t>(i);
        if (started) {
            {
                std::lock_guard lock(slotLock_[slot]);
                if (!DueForReconnection(i)) continue;
            }
            SpaceConnect(lastStartMs);  // not under the lock: a removal must not wait for it
            if (stopping_.load()) break;
        }
        {
            std::lock_guard lock(slotLock_[slot]);
            if (!DueForReconnection(i)) continue;
            started = true;
            lastStartMs = clock_.MonotonicMs();
            TryConnect(i);
        }
        SleepMs(5);
        dlg_.SetChkReconnect(i, 1);
        ResetFrameClock(i);
    }
    while (dlg_.m_nPendingConnect.load() != 0 && !stopping_.load()) SleepMs(5);
    dlg_.m_bReconnectRunning.exchange(0);
    if (!stopping_.load()) dlg_.Loop().SetTimer(controller::TIMER_RECONNECT, 15000);
}

void CameraSessions::checkConnection2Receive() {
    const SYSTEMTIME now = platform::NowUtc(clock_);
    const std::int32_t nowSeconds = recording::SystemTimeToSeconds(now);
    for (int i = 0; i < kChannelCount; ++i) {
        if (Record(i).bCameraConnect != 1) continue;
        SYSTEMTIME last;
        {
            std::lock_guard lock(dlg_.m_csFrameClock[static_cast<std::size_t>(i)]);
            last = dlg_.m_stLastRecvUtc[static_cast<std::size_t>(i)];
        }
        const std::int32_t seconds = nowSeconds - recording::SystemTimeToSeconds(last);
        char line[192];
        std::snprintf(line, sizeof(line),
                      "[CH %02d] checkConnection2Receive : Cur (%02d:%02d:%02d) - Last "
                      "(%02d:%02d:%02d) = %02d sec ",
                      i + 1, now.wHour, now.wMinute, now.wSecond, last.wHour, last.wMinute,
                      last.wSecond, seconds);
        Log(line, 0);
        if (seconds <= 60) continue;
        Log(line, 1);
        std::snprintf(line, sizeof(line),
                      "[CH %02d] checkConnection2Receive  ==== CloseSession ====", i + 1);
        Log(line);
        dlg_.SetChannelStatus(i, controller::CH_STATUS_DISCONNECTED);
        CloseReceiving(i);
    }
}

void CameraSessions::OnReceiveRefresh() {
    for (int i = 0; i < kChannelCount; ++i) {
        const controller::ChannelRecord& rec = dlg_.m_Channel[static_cast<std::size_t>(i)];
        if (rec.bCameraToken != 1) continue;
        const std::string count =
            std::to_string(dlg_.m_nRecvCount[static_cast<std::size_t>(i)].exchange(0));
        if (dlg_.m_bExiting.load() != 0) return;
        const int row = dlg_.FindChannelRow(rec.nChNo);
        dlg_.m_ListChannel.SetItemText(row, controller::COL_RECEIVE, count);
        dlg_.SetChannelStatus(i, rec.bTryConnect == 1      ? controller::CH_STATUS_TRY_CONNECT
                                 : rec.bCameraConnect == 1 ? controller::CH_STATUS_CONNECTED
                                                           : controller::CH_STATUS_DISCONNECTED);
        switch (static_cast<int>(dlg_.m_nRecordMode[static_cast<std::size_t>(i)])) {
            case 1:
                dlg_.m_ListChannel.SetItemText(row, controller::COL_SCHEDULE, "C");
                break;
            case 2:
                dlg_.m_ListChannel.SetItemText(row, controller::COL_SCHEDULE, "E");
                break;
            case 3:
                dlg_.m_ListChannel.SetItemText(row, controller::COL_RSTATUS, "");
                dlg_.m_ListChannel.SetItemText(row, controller::COL_SCHEDULE, "N");
                break;
            default:
                break;
        }
    }
}

void CameraSessions::OnChannelListDblClk(int item) {
    if (item < 0 || item >= kChannelCount) return;
    const controller::ChannelRecord& rec = Record(item);
    char line[256];
    std::snprintf(line, sizeof(line),
                  "#%02d : bCameraToken=%d, bCameraOpen=%d, bCameraConnect=%d, bChkReconnect=%d, "
                  "bTryConnect=%d, m_pNetOpen=%s\n",
                  item + 1, static_cast<int>(rec.bCameraToken), static_cast<int>(rec.bCameraOpen),
                  static_cast<int>(rec.bCameraConnect), static_cast<int>(rec.bChkReconnect),
                  static_cast<int>(rec.bTryConnect),
                  Slot(item) != nullptr ? "vaild object" : "NULL");
    Log(line);
}

}  // namespace zeb::cameras
