// A controller on the virtual clock with mock subsystems and a fake face: the
// base of every fixture that needs a real controller.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "controller/controller.h"
#include "support/fake_clock.h"
#include "support/fake_timer_service.h"
#include "support/fake_ui.h"
#include "support/loop_driver.h"
#include "support/mock_subsystems.h"
#include "support/temp_dir.h"

namespace zeb::test {

struct ControllerTestBase : ::testing::Test {
    explicit ControllerTestBase(std::int64_t startMs = LocalMs(2026, 12, 24, 10, 20, 0))
        : clock(startMs) {}

    TempDir root;
    FakeClock clock;
    platform::MessageLoop loop{clock};
    FakeTimerService mmTimers;
    MockSubsystems parts;
    FakeUi ui;
    std::unique_ptr<controller::CSandpiperNVR_win32Dlg> dlg;

    // A controller on this fixture's loop and clock, with the fake face.
    void CreateController(core::Subsystems subsystems) {
        loop.BindToCurrentThread();
        dlg = std::make_unique<controller::CSandpiperNVR_win32Dlg>(controller::ControllerDeps{
            clock, loop, mmTimers, subsystems, root.path(), "/opt/zeb/bin"});
        dlg->SetUserInterface(&ui);
    }
    void CreateController() { CreateController(parts.All()); }
    // The controller as start-up leaves it for the subsystems: root known, list columns made.
    void CreatePreparedController() {
        CreateController();
        dlg->m_strAppDataPath = root.path();
        dlg->Set_ListControl_forMainDlg();
    }
    // Waits (dispatching) for a running log clean-up, then destroys the controller.
    void DestroyController() {
        if (!dlg) return;
        loop.WaitDispatching([&] { return !dlg->LogCleanRunning(); });
        dlg.reset();
    }
};

}  // namespace zeb::test
