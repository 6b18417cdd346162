// "act=Schedule": the field parsing, the schedule.xml / system.xml edits, and
// the hourly modes read back from the edited file.
#include <cstddef>
#include <cstdint>

#include "config/config_paths.h"
#include "recorder_env.h"
#include "recording/schedule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& env = zeb::fuzz::RecorderEnv::Get();
    env.Reset();
    zeb::recording::RecordSchedule schedule(
        {*env.dlg, *env.dlg, env.dlg->m_ListChannel, env.dlg->Log(), env.config, env.clock});
    schedule.Init_RecordSchedule();
    schedule.ScheduleCommand(
        env.TakeFile(zeb::fuzz::InputText(data, size), zeb::config::kScheduleXml));
    schedule.Update_RecordSchedule();
    return 0;
}
