// The reconnect thread, the receive watchdog, the once-a-second refresh and
// the channel list's double click.
#include <chrono>
#include <cstdio>

#include "camera_sessions.h"
#include "recording/frame_clock.h"

namespace zeb::cameras {

using core::kChannelCount;

namespace {

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

bool ConnectProbesWithLibav(int protocol, int streamType) {
    return protocol != TRANSFER_RTPTCP || streamType == ST_MJPEG;
}

bool CameraSessions::DueForReconnection(core::Channel& ch) {
    return ch.m_pNetOpen != nullptr && ch.bCameraConnect.load() == 0;
}

void CameraSessions::StartReconnectThread() {
    for (core::Channel& ch : s_.m_Channel) subStreams_.ConnectIfDue(ch);
    if (s_.m_bReconnectRunning.load() != 0) return;
    bool due = false;
    for (int i = 0; i < kChannelCount && !due; ++i) {
        core::Channel& ch = Ch(i);
        core::MutexLock lock(ch.m_csSlot);
        due = DueForReconnection(ch);
    }
    if (!due) {
        loop_.KillTimer(core::TIMER_RECONNECT);
        loop_.SetTimer(core::TIMER_RECONNECT, 15000);
        return;
    }
    if (m_hReconnectThread.joinable()) m_hReconnectThread.join();
    // Set here as well as by the thread, so that no second start slips in before it runs.
    s_.m_bReconnectRunning.store(1);
    m_hReconnectThread = std::thread([this] { Thread_Update_TryCameraReconnect(); });
}

void CameraSessions::TryConnect(core::Channel& ch) {
    const int index = ch.Index();
    core::ChannelRecord& rec = ch;
    CNetOpenSDK* session = ch.m_pNetOpen;
    char line[160];
    std::snprintf(line, sizeof(line), "CH[%02d] Thread_Update_TryCameraReconnect :  Connect - %d\n",
                  index + 1, rec.bCameraConnect.load());
    Log(line);
    if (rec.bChkReconnect.load() == 1) {
        std::snprintf(line, sizeof(line), "CH[%02d] bChkReconnect is TRUE***********************",
                      index + 1);
        Log(line);
    }
    rec.bTryConnect = 1;
    session->SetBasicAuthAllowed(BasicAuthAllowed(index + 1));
    const int r = session->Connect(
        rec.strCamAddr.c_str(), static_cast<unsigned>(rec.nCamPort.load()), rec.strUserID.c_str(),
        rec.strUserPW.c_str(), static_cast<TRANS_PROTOCOL>(rec.nProtocol.load()),
        static_cast<STREMA_TYPE>(rec.nStreamType.load()), 5, 0, 0, 0);
    if (r == 0) {
        s_.m_nPendingConnect.fetch_add(1);
        return;
    }
    std::snprintf(line, sizeof(line), "CH[%02d] m_pNetOpen->Connect Error - %d\n", index + 1, r);
    Log(line);
    Log("start - reinit NetSDK");
    Reinit_NetSDK(ch);
    Log("end - reinit NetSDK");
}

void CameraSessions::SpaceConnect(std::int64_t previousStartMs) {
    const std::int64_t due = previousStartMs + connectGapMs_;
    const std::int64_t now = clock_.MonotonicMs();
    if (due > now) connectWait_(static_cast<int>(due - now));
}

void CameraSessions::Thread_Update_TryCameraReconnect() {
    s_.m_bReconnectRunning.exchange(1);
    s_.m_nPendingConnect.exchange(0);
    // Only channels that are due and probed by libavformat wait, and only for such
    // connects started before them in this pass: a lone reconnect starts at once.
    bool started = false;
    std::int64_t lastStartMs = 0;
    for (int i = 0; i < kChannelCount && !stopping_.load(); ++i) {
        core::Channel& ch = Ch(i);
        bool spaced = false;
        {
            core::MutexLock lock(ch.m_csSlot);
            if (!DueForReconnection(ch)) continue;
            spaced = ConnectProbesWithLibav(ch.nProtocol.load(), ch.nStreamType.load());
        }
        if (spaced && started) {
            SpaceConnect(lastStartMs);  // not under the lock: a removal must not wait for it
            if (stopping_.load()) break;
        }
        {
            core::MutexLock lock(ch.m_csSlot);
            if (!DueForReconnection(ch)) continue;
            if (spaced) {
                started = true;
                lastStartMs = clock_.MonotonicMs();
            }
            TryConnect(ch);
        }
        SleepMs(5);
        s_.m_Channel.SetChkReconnect(i, 1);
        ch.ResetFrameClock();
    }
    while (s_.m_nPendingConnect.load() != 0 && !stopping_.load()) SleepMs(5);
    s_.m_bReconnectRunning.exchange(0);
    if (!stopping_.load()) loop_.SetTimer(core::TIMER_RECONNECT, 15000);
}

void CameraSessions::checkConnection2Receive() {
    const SYSTEMTIME now = platform::NowUtc(clock_);
    const std::int32_t nowSeconds = recording::SystemTimeToSeconds(now);
    for (int i = 0; i < kChannelCount; ++i) {
        if (Record(i).bCameraConnect.load() != 1) continue;
        SYSTEMTIME last;
        {
            core::Channel& ch = Ch(i);
            core::MutexLock lock(ch.m_csFrameClock);
            last = ch.m_stLastRecvUtc;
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
        status_.SetChannelStatus(i, core::CH_STATUS_DISCONNECTED);
        CloseReceiving(i);
    }
}

void CameraSessions::OnReceiveRefresh() {
    for (int i = 0; i < kChannelCount; ++i) {
        core::Channel& ch = Ch(i);
        const core::ChannelRecord& rec = ch;
        if (rec.bCameraToken.load() != 1) continue;
        const std::string count = std::to_string(ch.m_nRecvCount.exchange(0));
        if (s_.m_bExiting.load() != 0) return;
        const int row = status_.FindChannelRow(rec.nChNo.load());
        channelList_.SetItemText(row, core::COL_RECEIVE, count);
        status_.SetChannelStatus(i, rec.bTryConnect.load() == 1 ? core::CH_STATUS_TRY_CONNECT
                                    : rec.bCameraConnect.load() == 1
                                        ? core::CH_STATUS_CONNECTED
                                        : core::CH_STATUS_DISCONNECTED);
        switch (ch.m_nRecordMode.load()) {
            case 1:
                channelList_.SetItemText(row, core::COL_SCHEDULE, "C");
                break;
            case 2:
                channelList_.SetItemText(row, core::COL_SCHEDULE, "E");
                break;
            case 3:
                channelList_.SetItemText(row, core::COL_RSTATUS, "");
                channelList_.SetItemText(row, core::COL_SCHEDULE, "N");
                break;
            default:
                break;
        }
    }
}

void CameraSessions::OnChannelListDblClk(int item) {
    if (item < 0 || item >= kChannelCount) return;
    const core::ChannelRecord& rec = Record(item);
    char line[256];
    std::snprintf(line, sizeof(line),
                  "#%02d : bCameraToken=%d, bCameraOpen=%d, bCameraConnect=%d, bChkReconnect=%d, "
                  "bTryConnect=%d, m_pNetOpen=%s\n",
                  item + 1, rec.bCameraToken.load(), rec.bCameraOpen.load(),
                  rec.bCameraConnect.load(), rec.bChkReconnect.load(), rec.bTryConnect.load(),
                  Slot(item) != nullptr ? "vaild object" : "NULL");
    Log(line);
}

}  // namespace zeb::cameras
