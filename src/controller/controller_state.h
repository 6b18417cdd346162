// The controller's own fields beside the state it shares with its components.
#pragma once

#include "contracts/wintypes.h"
#include "core/shared_state.h"
#include "core/subsystems.h"
#include "core/window_ids.h"

namespace zeb::controller {

// The controller speaks the vocabulary its components share.
using core::Channel;
using core::ChannelRecord;
using core::kChannelCount;
using namespace core::ids;

struct ControllerState : core::SharedState {
    std::string m_strConnection;
    int m_bMinimized = 0;
    int m_nRebootCount = 0;
    int m_bExitNoConfirm = 0;
    int m_nLogKeepDays = 30;
    SYSTEMTIME m_stLastTimerUtc{};
    SYSTEMTIME m_stLastTimerLocal{};
    unsigned m_nMMTimerId = 0;
};

}  // namespace zeb::controller
