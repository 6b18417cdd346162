// Under a real X server (Xvfb, started here and stopped by pid): the desktop
// probe, a screenshot of the main window with three channels kept as a test
// artefact, and the recorder program choosing its window when a display exists.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QWindow>
#include <csignal>
#include <cstdlib>

#include "platform/clock.h"
#include "qt_test_support.h"
#include "support/process_runner.h"
#include "support/recording_early_stop.h"
#include "ui/qt/dialogs.h"
#include "ui/qt/run_with_face.h"

using namespace zeb;
using namespace zeb::test;

namespace {

// An X server on a display number it picks itself.
struct Xvfb : ::testing::Test {
    TempDir dir;
    ChildProcess server;
    std::string display;

    void SetUp() override {
        ASSERT_TRUE(
            server.Start("/usr/bin/Xvfb",
                         {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                         {}, dir / "xvfb"));
        ASSERT_TRUE(
            WaitUntil([&] { return server.StdOut().find('\n') != std::string::npos; }, 20000))
            << server.StdErr();
        const std::string out = server.StdOut();
        display = ":" + out.substr(0, out.find('\n'));
    }
    void TearDown() override {
        server.Signal(SIGTERM);
        if (!server.Wait(10000, nullptr)) server.Kill();
    }
};

TEST_F(Xvfb, TheDesktopProbeFollowsTheDisplay) {
    unsetenv("WAYLAND_DISPLAY");
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_TRUE(ui::DesktopAvailable());
    setenv("DISPLAY", ":4093", 1);  // no server there
    EXPECT_FALSE(ui::DesktopAvailable());
    unsetenv("DISPLAY");
    EXPECT_FALSE(ui::DesktopAvailable());
}

TEST_F(Xvfb, ScreenshotOfTheMainWindowWithThreeChannels) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "uiqt_screen_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    IdleController ctl;
    struct Channel {
        const char *name, *address, *desc;
        int status;
        const char *mode, *fps;
    } channels[] = {
        {"Entrance", "192.168.0.21", "Door", core::CH_STATUS_RECORDING, "C", "30"},
        {"Parking", "192.168.0.22", "Lot", core::CH_STATUS_CONNECTED, "E", "25"},
        {"Storage", "192.168.0.23", "Back", core::CH_STATUS_DISCONNECTED, "N", "0"},
    };
    {
        ui::qt::MainWindow window(
            ctl.dlg.m_ListChannel, ctl.dlg.m_ListLog,
            std::make_unique<RecordingSink>(std::make_shared<RecordingSink::Log>()));
        window.AddAboutItem("About ZEB NVR...");
        for (int i = 0; i < 3; ++i) {
            auto& l = ctl.dlg.m_ListChannel;
            const int row = l.InsertItem(i, std::to_string(i + 1));
            l.SetItemText(row, core::COL_NAME, channels[i].name);
            l.SetItemText(row, core::COL_ADDRESS, channels[i].address);
            l.SetItemText(row, core::COL_DESCRIPTION, channels[i].desc);
            ctl.dlg.SetChannelStatus(i, channels[i].status);
            l.SetItemText(row, core::COL_SCHEDULE, channels[i].mode);
            l.SetItemText(row, core::COL_RECEIVE, channels[i].fps);
        }
        ctl.dlg.WriteLog("Start ZEB NVR.", 1);
        ctl.dlg.WriteLog("Ch 01: connected.", 1);
        window.SetBoundTexts("- Connected IP Camera: 2/3", "D");
        window.show();
        window.Center();
        ASSERT_TRUE(WaitFor([&] {
            return window.windowHandle() != nullptr && window.windowHandle()->isExposed() &&
                   window.ChannelModel()->rowCount() == 3 && window.LogModel()->rowCount() == 2;
        }));
        // A few rounds of events so that everything has painted.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

        const QPixmap shot = window.screen()->grabWindow(window.winId());
        const std::string folder = ZEB_ARTIFACT_DIR;
        mkdir(folder.c_str(), 0755);
        const std::string path = folder + "/main-window.png";
        ASSERT_TRUE(shot.save(QString::fromStdString(path), "PNG")) << path;
        std::printf("screenshot: %s\n", path.c_str());

        const QImage image = shot.toImage();
        EXPECT_EQ(image.size(), window.size());
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 8) << "the screenshot is blank";
        EXPECT_EQ(window.ChannelModel()->Text(0, core::COL_RSTATUS), "Recording");
        EXPECT_FALSE(window.Tray().Available()) << "Xvfb has no notification area";

        // The dialogs beside it, for a person to look at.
        std::unique_ptr<QDialog> about = ui::qt::MakeAboutBox(&window);
        ui::RecordDriveModel drives;
        drives.Fill({{'C', ui::DriveType::Fixed, 120ull << 30, 70ull << 30, "System"},
                     {'D', ui::DriveType::Fixed, 2000ull << 30, 1500ull << 30, "Recordings"},
                     {'E', ui::DriveType::Removable, 64ull << 30, 60ull << 30, "USB"}});
        ui::qt::RecordDriveDialog record(drives, &window);
        for (QWidget* dialog : {static_cast<QWidget*>(about.get()), static_cast<QWidget*>(&record)})
            dialog->show();
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(about->grab().save(QString::fromStdString(folder + "/about-box.png"), "PNG"));
        EXPECT_TRUE(
            record.grab().save(QString::fromStdString(folder + "/record-drive.png"), "PNG"));
    }
}

TEST_F(Xvfb, TheRecorderOpensItsWindowWithADisplayAndEndsOnSIGTERM) {
    mkdir((dir / "home").c_str(), 0700);
    mkdir((dir / "home/run").c_str(), 0700);
    const std::map<std::string, std::string> env = {
        {"HOME", dir / "home"},  {"XDG_RUNTIME_DIR", dir / "home/run"},
        {"XDG_DATA_HOME", ""},   {"DISPLAY", display},
        {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    auto todayLog = [&] {
        SYSTEMTIME st = platform::NowLocal(platform::SystemClock());
        char file[32];
        std::snprintf(file, sizeof(file), "%04d%02d%02d.txt", st.wYear, st.wMonth, st.wDay);
        return ReadFile(dir / ("home/.local/share/ZEB NVR/Log/" + std::string(file)));
    };
    StopStartUpEarly(dir / "home/.local/share");
    ChildProcess recorder;
    ASSERT_TRUE(recorder.StartIsolated(BinPath("SandpiperNVR"), {}, env, dir / "recorder"));
    ASSERT_TRUE(WaitUntil(
        [&] { return todayLog().find("Start ZEB NVR failed.") != std::string::npos; }, 60000))
        << recorder.StdErr();
    // The log goes to the window, not to standard output as without a display.
    EXPECT_EQ(recorder.StdOut().find("Start ZEB NVR failed."), std::string::npos);
    // The window is the face module's, loaded for the display.
    EXPECT_NE(
        ReadFile("/proc/" + std::to_string(recorder.pid()) + "/maps").find("SandpiperNVR-qt.so"),
        std::string::npos);
    EXPECT_EQ(recorder.StdErr(), "");
    ASSERT_TRUE(recorder.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(recorder.Wait(60000, &status)) << recorder.StdErr();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << recorder.StdErr();
    EXPECT_EQ(todayLog().find("Exit Program ?"), std::string::npos);
}

}  // namespace
