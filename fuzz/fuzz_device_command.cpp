// "act=Device" on the camera sessions: the field parsing, the probe hand-over,
// and the device.xml / schedule.xml edits of add, modify and delete, with the
// scripted camera SDK and probe.
#include <cstddef>
#include <cstdint>
#include <thread>

#include "cameras/camera_sessions.h"
#include "config/config_paths.h"
#include "recorder_env.h"
#include "recording/video_path.h"

namespace {

// Lets the probe thread report first, so every input runs the same way. Left out
// of the coverage (fuzz/coverage_ignorelist.txt): how often it polls follows the
// thread timing, not the input.
[[gnu::noinline]] void WaitForProbeReport(zeb::fuzz::RecorderEnv& env,
                                          const zeb::cameras::CameraSessions& cams, int probe) {
    if (!env.prober.WaitFinished(probe)) return;
    for (int i = 0; i < 100000 && cams.ProbeOk() != 1; ++i) std::this_thread::yield();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& env = zeb::fuzz::RecorderEnv::Get();
    env.Reset();
    zeb::recording::VideoPath video(zeb::recording::VideoPathDeps{
        *env.dlg, *env.dlg, env.dlg->m_ListChannel, env.dlg->Log(), env.loop, *env.dlg, env.clock});
    int probes = 0;
    std::unique_ptr<zeb::cameras::CameraSessions> cams;
    const auto wait = [&](int ms) {
        if (ms == 2000) WaitForProbeReport(env, *cams, ++probes);
    };
    cams = std::make_unique<zeb::cameras::CameraSessions>(zeb::cameras::CameraSessionsDeps{
        *env.dlg, *env.dlg, env.dlg->m_ListChannel, env.dlg->Log(), env.loop, *env.dlg, env.clock,
        env.config, env.sdk, video, env.unbuilt, env.prober, &env.unbuilt, wait});
    env.dlg->SetParts({cams.get(), &env.unbuilt, &env.unbuilt, &env.unbuilt});
    cams->Init_CameraDB();
    cams->Init_NVRCameraList();
    cams->Init_ZEBCameraSDK();

    cams->DeviceCommand(env.TakeFile(zeb::fuzz::InputText(data, size), zeb::config::kDeviceXml));

    env.dlg->m_bExiting = 1;
    cams->Unload_ZEBCameraSDK();
    env.dlg->m_bExiting = 0;
    env.dlg->DiscardQueuedMessages();
    env.dlg->SetParts(env.unbuilt.All());
    cams.reset();
    return 0;
}
