// A controller on the virtual clock with mock subsystems and a fake face.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "controller/controller.h"
#include "support/controller_test_base.h"
#include "support/fake_clock.h"
#include "support/fake_timer_service.h"
#include "support/fake_ui.h"
#include "support/loop_driver.h"
#include "support/mock_subsystems.h"
#include "support/temp_dir.h"

namespace zeb::test {

struct ControllerFixture : ControllerTestBase {
    void SetUp() override { Create(parts.All()); }
    void TearDown() override { Destroy(); }

    void Create(core::Subsystems subsystems) { CreateController(subsystems); }
    void Destroy() { DestroyController(); }

    // Starts the controller and waits for the first log clean-up to finish.
    BOOL Start() {
        BOOL ok = dlg->OnInitDialog();
        loop.WaitDispatching([&] { return !dlg->LogCleanRunning(); });
        return ok;
    }

    // On-screen lines without their time stamp and without the clean-up's own line.
    std::vector<std::string> Screen() {
        std::vector<std::string> out;
        for (int i = 0; i < dlg->m_ListLog.GetItemCount(); ++i) {
            std::string line = dlg->m_ListLog.GetItemText(i, 0);
            line = line.substr(11);
            if (line.find("DeleteLogFileThread") == std::string::npos) out.push_back(line);
        }
        return out;
    }
    void ClearScreen() { dlg->m_ListLog.DeleteAllItems(); }
    void Run(std::int64_t ms) { RunFor(clock, loop, ms); }
};

}  // namespace zeb::test
