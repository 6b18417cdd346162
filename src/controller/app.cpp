#include "controller/app.h"

#include "platform/instance_lock.h"

namespace zeb::controller {

int CSandpiperNVR_win32App::InitInstance(AppEnvironment& env) {
    platform::InstanceLock lock;
    if (env.runtimeFolder.empty() || !lock.TryAcquire(env.runtimeFolder, kMainWindowTitle)) {
        // Another instance runs: nothing is shown, nothing is activated.
        secondInstance_ = true;
        otherPid_ = lock.HolderPid();
        env.windows.WindowExists(kMainWindowTitle);
        return 0;
    }

    // The controller builds its state, then the components on it, then itself.
    CSandpiperNVR_win32Dlg dlg(ControllerDeps{env.clock,
                                              env.loop,
                                              env.mmTimers,
                                              {},
                                              env.appDataFolder,
                                              env.programFolder,
                                              env.makeParts});
    std::unique_ptr<ui::IUserInterface> face = env.makeUi ? env.makeUi(dlg) : nullptr;
    dlg.SetUserInterface(face.get());
    env.loop.BindToCurrentThread();

    // The main window's endpoint: requests are carried out on the loop thread.
    platform::MessageLoop& loop = env.loop;
    platform::WindowEndpoint endpoint;
    endpoint.Open(
        env.runtimeFolder, kMainWindowTitle,
        [&loop](platform::EndpointRequest kind, std::uintptr_t code,
                const std::string& data) -> LRESULT {
            switch (kind) {
                case platform::EndpointRequest::Close:
                    return loop.SendMessage(WM_CLOSE, 0, 0);
                case platform::EndpointRequest::Destroy:
                    return loop.PostMessage(WM_NVR_TERMINATE, 0, 0) ? 1 : 0;
                case platform::EndpointRequest::CopyData: {
                    COPYDATASTRUCT cds{code, static_cast<DWORD>(data.size()), data.data()};
                    return loop.SendMessage(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
                }
                default:
                    return 0;
            }
        });

    dlg.OnInitDialog();
    if (!dlg.Destroyed()) env.loop.Run();
    endpoint.CloseEndpoint();
    dlg.SetUserInterface(nullptr);
    return 0;
}

}  // namespace zeb::controller
