// The record schedule: each channel's mode for the current local hour from
// schedule.xml, and the "act=Schedule" command. Every operation runs on the
// controller's window thread.
#pragma once

#include <array>
#include <string>

#include "config/silverlight_menu.h"
#include "contracts/log_sink.h"
#include "core/services.h"
#include "core/shared_state.h"
#include "core/window_ids.h"
#include "platform/clock.h"
#include "ui/list_model.h"

namespace zeb::recording {

// Result of a schedule command that was saved; the dispatcher turns it into 401
// when the command carried the event settings.
inline constexpr int kScheduleSaved = -406;

// The values of the last schedule commands. The day texts stay from one command
// to the next: a W key missing from a command applies the text it last carried.
struct ScheduleCommandRecord {
    int chNo = 0;                     // 0: every channel at its own position
    std::array<std::string, 7> days;  // W1..W7, Sunday..Saturday
};

struct ScheduleDeps {
    // The channels (mode, connection, session) and the reload flags.
    core::SharedState& state;
    core::IChannelStatusSink& status;
    ui::ListModel& channelList;
    logging::ILogSink& log;
    CSilverlightMenu& config;
    platform::IClock& clock;
};

class RecordSchedule {
  public:
    explicit RecordSchedule(ScheduleDeps deps);

    // Every channel's mode becomes 3 (no recording): 1.
    int Init_RecordSchedule();
    // Sets each listed channel's mode from the current local weekday and hour,
    // resuming or pausing its stream on the changes to and from mode 3: 1, or 0
    // when the documents do not load.
    int Update_RecordSchedule();
    // "act=Schedule": kScheduleSaved, -402 another command, -403 a file does not
    // load, -404 a file cannot be saved, 0 a file cannot be re-indented.
    int ScheduleCommand(const std::string& payload);

    const ScheduleCommandRecord& LastCommand() const { return command_; }

  private:
    void Apply(int ch, char plan);
    void WriteLog(const std::string& line) { log_.WriteLog(line, 1); }

    core::SharedState& s_;
    core::IChannelStatusSink& status_;
    ui::ListModel& channelList_;
    logging::ILogSink& log_;
    CSilverlightMenu& config_;
    platform::IClock& clock_;
    ScheduleCommandRecord command_;
};

// The schedule letter of a record mode: "C", "E" or "N".
const char* ScheduleLetter(int mode);

}  // namespace zeb::recording
