// A controller on the virtual clock whose configuration part is the real
// ConfigSubsystem over a temporary configuration folder, with a fake
// dynamic-DNS client, a fake UPnP finder, a fake launcher and a fake face.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "../config/config_test_util.h"
#include "config/config_subsystem.h"
#include "controller/controller.h"
#include "support/fake_clock.h"
#include "support/fake_hostreg.h"
#include "support/fake_launcher.h"
#include "support/fake_timer_service.h"
#include "support/fake_ui.h"
#include "support/fake_upnp_finder.h"
#include "support/loop_driver.h"
#include "support/mock_subsystems.h"
#include "support/temp_dir.h"

namespace zeb::test {

struct ConfigSideFixture : ::testing::Test {
    ConfigFolder folder;
    TempDir bin;
    FakeClock clock{LocalMs(2026, 12, 24, 10, 20, 0)};
    platform::MessageLoop loop{clock};
    FakeTimerService mmTimers;
    MockSubsystems parts;
    FakeUi ui;
    FakeHostReg ddns;
    FakeLauncher launcher;
    std::vector<std::string> journal;  // calls of every finder made
    FakeUPnPFinder* finder = nullptr;  // the last finder made
    bool makeFinders = true;
    CSilverlightMenu config;
    std::unique_ptr<controller::CSandpiperNVR_win32Dlg> dlg;
    std::unique_ptr<config::ConfigSubsystem> sub;

    // The dynamic-DNS client the subsystem uses (a fixture may give a real one).
    virtual hostreg::IHostRegClient& DdnsClient() { return ddns; }

    // The finders the subsystem makes: fakes that note their calls in journal.
    virtual std::unique_ptr<scout::CASyncUPnPDeviceFinder> MakeFinder() {
        if (!makeFinders) return nullptr;
        auto f = std::make_unique<FakeUPnPFinder>(&journal);
        finder = f.get();
        return f;
    }

    // The recorder's program file; its folder holds the Restarter when a test puts one there.
    std::string ModulePath() const { return bin / "ZEB NVR bin/SandpiperNVR"; }

    void SetUp() override {
        platform::CreateFolderPath(bin / "ZEB NVR bin");
        loop.BindToCurrentThread();
        dlg = std::make_unique<controller::CSandpiperNVR_win32Dlg>(controller::ControllerDeps{
            clock, loop, mmTimers, parts.All(), folder.base(), bin / "ZEB NVR bin"});
        dlg->SetUserInterface(&ui);
        dlg->m_strAppDataPath = folder.base();
        sub = std::make_unique<config::ConfigSubsystem>(
            config, ZEB_DEFAULT_WEB_DIR,
            config::ConfigSideDeps{*dlg, dlg->Log(), loop, *dlg, dlg->m_ListChannel, dlg->m_ListLog,
                                   dlg->Services().exitNoConfirm, DdnsClient(),
                                   [this] { return MakeFinder(); }, launcher, ModulePath()});
        core::Subsystems s = parts.All();
        s.config = sub.get();
        dlg->SetParts(s);
        sub->SetConfigRoot(folder.base());
    }
    void TearDown() override {
        sub.reset();
        dlg.reset();
    }

    // Puts an executable "Restarter" beside the module path.
    void InstallRestarter() {
        const std::string path = bin / "ZEB NVR bin/Restarter";
        WriteFile(path, "#!/bin/sh\n");
        chmod(path.c_str(), 0700);
    }

    // On-screen lines without their time stamp.
    std::vector<std::string> Screen() const {
        std::vector<std::string> out;
        for (int i = 0; i < dlg->m_ListLog.GetItemCount(); ++i)
            out.push_back(dlg->m_ListLog.GetItemText(i, 0).substr(11));
        return out;
    }
    void ClearScreen() { dlg->m_ListLog.DeleteAllItems(); }
    void Run(std::int64_t ms) { RunFor(clock, loop, ms); }
    LRESULT Send(UINT msg, WPARAM w, LPARAM l) { return dlg->WindowProc(msg, w, l); }
    // A copy-data message as the web server sends it (text with its NUL).
    LRESULT CopyData(std::uintptr_t code, const std::string& text) {
        std::string data = text;
        data.push_back('\0');
        COPYDATASTRUCT cds{code, static_cast<DWORD>(data.size()), data.data()};
        return dlg->WindowProc(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    }
};

}  // namespace zeb::test
