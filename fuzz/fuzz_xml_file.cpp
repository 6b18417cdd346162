// One configuration file of the recorder replaced by the input, then read by
// every production reader of that file. ZEB_FUZZ_XML_FILE names the file; each
// file is its own fuzz target, so each corpus holds plain files of one kind.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cameras/camera_db.h"
#include "cameras/camera_sessions.h"
#include "config/camera_options_file.h"
#include "config/config_paths.h"
#include "config/system_settings.h"
#include "config/upnp_search.h"
#include "recorder_env.h"
#include "recording/schedule.h"
#include "recording/storage.h"
#include "recording/video_path.h"

namespace {

constexpr std::string_view kFile = ZEB_FUZZ_XML_FILE;

void ReadDeviceXml(zeb::fuzz::RecorderEnv& env) {
    zeb::recording::VideoPath video(zeb::recording::VideoPathDeps{
        *env.dlg, *env.dlg, env.dlg->m_ListChannel, env.dlg->Log(), env.loop, *env.dlg, env.clock});
    zeb::cameras::CameraSessions cams({*env.dlg, *env.dlg, env.dlg->m_ListChannel, env.dlg->Log(),
                                       env.loop, *env.dlg, env.clock, env.config, env.sdk, video,
                                       env.unbuilt, env.prober, &env.unbuilt, [](int) {}});
    cams.Init_CameraDB();
    cams.Init_NVRCameraList();
    cams.Load_NVRCameraList();
    cams.Init_NVRCameraList();
}

void ReadAllDocuments(zeb::fuzz::RecorderEnv& env) {
    if (env.config.LoadConfigDocuments() == 0) env.config.ReadSystemSettings();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& env = zeb::fuzz::RecorderEnv::Get();
    env.Reset();
    const std::string path = env.XmlPath(kFile);
    zeb::fuzz::RecorderEnv::WriteFile(path, zeb::fuzz::InputText(data, size, 1 << 20));

    if (kFile == zeb::config::kDeviceXml || kFile == zeb::config::kCameraOptionsXml) {
        ReadDeviceXml(env);  // camera_options.xml is read with it
    } else if (kFile == zeb::config::kScheduleXml) {
        zeb::recording::RecordSchedule schedule(
            {*env.dlg, *env.dlg, env.dlg->m_ListChannel, env.dlg->Log(), env.config, env.clock});
        schedule.Init_RecordSchedule();
        schedule.Update_RecordSchedule();
    } else if (kFile == zeb::config::kStorageXml) {
        zeb::recording::StorageFiles storage(
            {*env.dlg, *env.dlg, *env.dlg, env.dlg->Log(), env.config, env.drives, [](int) {}});
        storage.CheckStorageXML();
        ReadAllDocuments(env);
        (void)storage.EnabledDriveString();
        storage.Update_FixedDrvList();
        storage.CreateStorageXML();
    } else if (kFile == zeb::config::kSystemXml) {
        zeb::config::Update_SystemXML(env.Root());
        ReadAllDocuments(env);
    } else if (kFile == zeb::config::kCameraDbXml) {
        zeb::cameras::CameraModelTable models;
        if (zeb::cameras::LoadCameraDB(models, path)) {
            for (const char* model : {"ZN-D6441", "unknown", ""}) {
                (void)zeb::cameras::GetPlatformOfModel(models, model);
                (void)zeb::cameras::GetVideoTypeOfModel(models, model);
                (void)zeb::cameras::GetProtocolOfModel(models, model);
            }
        }
    } else if (kFile == zeb::config::kSearchDeviceXml) {
        zeb::config::AddSearchDevice(env.config, &env.dlg->Log(), 2, 2, "ZN-D6441", "192.168.0.20",
                                     "80");
    } else if (kFile == zeb::config::kIndentXsl) {
        env.config.AlignXML_usingXSL(env.XmlPath(zeb::config::kSystemXml));
    }
    env.dlg->m_ListLog.DeleteAllItems();
    return 0;
}
