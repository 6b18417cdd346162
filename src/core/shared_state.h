// The controller-wide state that more than one component reads or writes: the
// channel table and a few flags. State that one component alone uses lives in
// that component.
#pragma once

#include <atomic>
#include <string>

#include "core/channel.h"

namespace zeb::core {

struct SharedState {
    ChannelTable m_Channel;

    // The current user's application-data folder; set once at start-up.
    std::string m_strAppDataPath;
    // A restart of the sessions and the store is pending: no continuous frame is written.
    Shared<int> m_bRebootFS = 0;
    // Exit has begun: callbacks and workers stop posting and refreshing.
    std::atomic<int> m_bExiting{0};
    // The reconnect thread runs; connect requests whose result has not arrived.
    std::atomic<int> m_bReconnectRunning{0};
    std::atomic<int> m_nPendingConnect{0};
    // Set by a schedule command; both set: the dispatcher refreshes the schedule.
    int m_bSchedReloadA = 0;
    int m_bSchedReloadB = 0;
    // The recording drives line and the connected cameras, as the window shows them.
    std::string m_strRecordDrive;
    int m_nCameraTotal = 0;
    int m_nCameraConnected = 0;
};

}  // namespace zeb::core
