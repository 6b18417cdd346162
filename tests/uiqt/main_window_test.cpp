// The Qt window offscreen: layout and columns, cells written from other
// threads, the tray decisions, the close box and keys, and the exit question
// asked on the GUI thread while the controller keeps running.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QAction>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>
#include <atomic>
#include <cstdlib>

#include "controller/app.h"
#include "platform/window_endpoint.h"
#include "qt_test_support.h"
#include "ui/qt/dialogs.h"
#include "ui/qt/qt_face.h"

using namespace zeb;
using namespace zeb::test;
using ui::qt::MainWindow;

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "uiqt_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

struct FakeIcon final : ui::qt::ITrayIcon {
    explicit FakeIcon(int& live) : live_(live) { ++live_; }
    ~FakeIcon() override { --live_; }
    int& live_;
};

struct WindowTest : ::testing::Test {
    IdleController ctl;
    std::shared_ptr<RecordingSink::Log> sent = std::make_shared<RecordingSink::Log>();
    int iconsMade = 0, iconsLive = 0;
    ui::qt::TrayActions trayActions;
    std::unique_ptr<MainWindow> window;

    void SetUp() override { App(); }
    void Make(bool trayAvailable) {
        ui::qt::TrayOptions tray{[trayAvailable] { return trayAvailable; },
                                 [this](const ui::qt::TrayActions& actions) {
                                     ++iconsMade;
                                     trayActions = actions;
                                     return std::make_unique<FakeIcon>(iconsLive);
                                 }};
        window = std::make_unique<MainWindow>(ctl.dlg.m_ListChannel, ctl.dlg.m_ListLog,
                                              std::make_unique<RecordingSink>(sent), tray);
        window->show();
        ASSERT_TRUE(WaitFor([&] { return window->ChannelModel()->columnCount() == 8; }));
    }
    QString Cell(int row, int column) { return window->ChannelModel()->Text(row, column); }
};

TEST_F(WindowTest, LayoutColumnsAndMenus) {
    Make(false);
    EXPECT_EQ(window->windowTitle(), "ZEB NVR");
    const char* headers[] = {"ChNo",      "Name",      "Address",  "Description",
                             "C. Status", "R. Status", "Schedule", "Receive"};
    const int widths[] = {50, 130, 130, 80, 140, 80, 80, 80};
    QTableView* channels = window->ChannelView();
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(channels->model()->headerData(c, Qt::Horizontal).toString(), headers[c]);
        EXPECT_EQ(channels->horizontalHeader()->sectionSize(c), widths[c]) << headers[c];
    }
    EXPECT_EQ(channels->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(channels->showGrid());
    QTableView* log = window->LogView();
    ASSERT_TRUE(WaitFor([&] { return log->model()->columnCount() == 1; }));
    EXPECT_EQ(log->model()->headerData(0, Qt::Horizontal).toString(), "Log");
    EXPECT_EQ(log->horizontalHeader()->sectionSize(0), 750);
    EXPECT_EQ(log->selectionBehavior(), QAbstractItemView::SelectRows);
    // Every column fits the list's width.
    EXPECT_GE(channels->width(), 770);

    QStringList groups, labels;
    for (auto* g : window->findChildren<QGroupBox*>()) groups << g->title();
    for (auto* l : window->findChildren<QLabel*>()) labels << l->text();
    EXPECT_EQ(groups, QStringList({"NVR channel info.", "NVR system log"}));
    EXPECT_TRUE(labels.contains("Connection") && labels.contains("Record Drive"));
    EXPECT_TRUE(window->ConnectionEdit()->isReadOnly());
    EXPECT_TRUE(window->RecordDriveEdit()->isReadOnly());
    EXPECT_EQ(window->SetupButton()->text(), "NVR setup");

    QStringList items;
    for (QAction* a : window->FileMenu()->actions()) items << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(items,
              QStringList({"Configuration &Backup", "Configuration &Restore", "-", "&Exit"}));
    window->AddAboutItem("About ZEB NVR...");
    ASSERT_NE(window->AboutAction(), nullptr);
    EXPECT_EQ(window->AboutAction()->text(), "About ZEB NVR...");

    // Menu items and the button become controller commands.
    for (QAction* a : window->FileMenu()->actions())
        if (!a->isSeparator()) a->trigger();
    window->SetupButton()->click();
    EXPECT_EQ(sent->commands, (std::vector<int>{32776, 32777, 32778, 1010}));

    window->SetBoundTexts("- Connected IP Camera: 0/0", "D E");
    EXPECT_EQ(window->ConnectionEdit()->text(), "- Connected IP Camera: 0/0");
    EXPECT_EQ(window->RecordDriveEdit()->text(), "D E");
}

TEST_F(WindowTest, RowsWrittenFromWorkerThreadsAppear) {
    Make(false);
    ui::ListModel& list = ctl.dlg.m_ListChannel;
    std::thread writer([&] {
        for (int ch = 1; ch <= 32; ++ch) {
            const int row = list.InsertItem(list.GetItemCount(), std::to_string(ch));
            list.SetItemText(row, 1, "Cam " + std::to_string(ch));
        }
        for (int n = 0; n < 2000; ++n) list.SetItemText(n % 32, 7, std::to_string(n));
    });
    writer.join();
    ASSERT_TRUE(WaitFor([&] { return window->ChannelModel()->rowCount() == 32; }));
    ASSERT_TRUE(WaitFor([&] { return Cell(15, 7) == "1999"; }));
    for (int r = 0; r < 32; ++r) {
        EXPECT_EQ(Cell(r, 0), QString::number(r + 1));
        EXPECT_EQ(Cell(r, 1), "Cam " + QString::number(r + 1));
        EXPECT_EQ(Cell(r, 7), QString::number(r < 16 ? 1984 + r : 1952 + r));
    }
    // A delete and a clear reach the view as well.
    list.DeleteItem(0);
    ASSERT_TRUE(WaitFor([&] { return window->ChannelModel()->rowCount() == 31; }));
    EXPECT_EQ(Cell(0, 0), "2");
    list.DeleteAllItems();
    ASSERT_TRUE(WaitFor([&] { return window->ChannelModel()->rowCount() == 0; }));
}

TEST_F(WindowTest, ChannelStatusTextsAndLogLinesShow) {
    Make(false);
    ctl.dlg.m_ListChannel.InsertItem(0, "1");
    ctl.dlg.m_ListChannel.InsertItem(1, "2");
    std::thread camera([&] {
        ctl.dlg.SetChannelStatus(1, core::CH_STATUS_CONNECTED);
        ctl.dlg.SetChannelStatus(0, core::CH_STATUS_TRY_CONNECT);
        ctl.dlg.SetChannelStatus(1, core::CH_STATUS_RECORDING);
        ctl.dlg.SetChannelStatus(5, core::CH_STATUS_CONNECTED);  // no row: shows nowhere
        ctl.dlg.WriteLog("Start ZEB NVR failed.", 1);
    });
    camera.join();
    ASSERT_TRUE(WaitFor([&] { return Cell(1, 5) == "Recording"; }));
    EXPECT_EQ(Cell(1, 4), "Connected");
    EXPECT_EQ(Cell(0, 4), "Try connect");
    EXPECT_EQ(window->ChannelModel()->rowCount(), 2);
    ASSERT_TRUE(WaitFor([&] { return window->LogModel()->rowCount() >= 1; }));
    EXPECT_TRUE(window->LogModel()
                    ->Text(window->LogModel()->rowCount() - 1, 0)
                    .endsWith("> Start ZEB NVR failed."));

    ctl.dlg.m_ListChannel.InsertItem(2, "3");
    ASSERT_TRUE(WaitFor([&] { return window->ChannelModel()->rowCount() == 3; }));
    window->ChannelView()->doubleClicked(window->ChannelModel()->index(2, 1));
    EXPECT_EQ(sent->doubleClicks, std::vector<int>{2});
}

TEST_F(WindowTest, MinimisingTwiceMakesOneIconAndRestoreRemovesIt) {
    Make(true);
    window->showMinimized();
    ASSERT_TRUE(WaitFor([&] { return !window->isVisible(); }));
    window->showMinimized();
    QCoreApplication::processEvents();
    EXPECT_EQ(iconsMade, 1);
    EXPECT_EQ(iconsLive, 1);
    EXPECT_EQ(window->Tray().Minimized(), 1);

    trayActions.restore();  // the tray's "Restore" or a double-click
    EXPECT_EQ(iconsLive, 0);
    EXPECT_FALSE(window->Tray().HasIcon());
    ASSERT_TRUE(WaitFor([&] { return window->isVisible() && !window->isMinimized(); }));
    EXPECT_EQ(window->Tray().Minimized(), 0);
    EXPECT_EQ(sent->minimized.front(), true);
    EXPECT_EQ(sent->minimized.back(), false);

    // The close box minimises to the tray again; it never ends the window.
    window->close();
    ASSERT_TRUE(WaitFor([&] { return !window->isVisible(); }));
    EXPECT_EQ(iconsMade, 2);
    EXPECT_FALSE(window->IsShutDown());
    trayActions.exit();
    EXPECT_EQ(sent->commands, std::vector<int>{32772});
}

TEST_F(WindowTest, WithoutANotificationAreaMinimiseStaysOrdinary) {
    Make(false);
    window->showMinimized();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(iconsMade, 0);
    window->showNormal();
    ASSERT_TRUE(WaitFor([&] { return !window->isMinimized(); }));
}

TEST_F(WindowTest, EnterAndEscapeNeverCloseTheWindow) {
    Make(false);
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &press);
        QKeyEvent onButton(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(window->SetupButton(), &onButton);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(sent->commands.empty());
}

// The Record Drive dialog on C and D: C grey and disabled, "Ok" refused until D is checked.
TEST(RecordDriveDialog, RefusesOkWithNothingCheckedAndGreysC) {
    App();
    ui::RecordDriveModel model;
    model.Fill({{'C', ui::DriveType::Fixed, 80ull << 30, 30ull << 30, "System"},
                {'D', ui::DriveType::Fixed, 500ull << 30, 100ull << 30, "Data"}});
    std::vector<QString> refused;
    ui::qt::RecordDriveDialog dialog(
        model, nullptr, [&](QWidget*, const QString& text) { refused.push_back(text); });
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Record Drive");
    QTreeWidget* list = dialog.List();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    const char* headers[] = {"-", "Drive", "Volume", "Capatity", "Used", "Free", "%"};
    for (int c = 0; c < 7; ++c) EXPECT_EQ(list->headerItem()->text(c), headers[c]);
    QTreeWidgetItem* c = list->topLevelItem(0);
    QTreeWidgetItem* d = list->topLevelItem(1);
    EXPECT_EQ(c->text(1), "C");
    EXPECT_FALSE(c->flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(c->background(3).color(), QColor(0xDF, 0xDF, 0xDF));
    EXPECT_EQ(d->text(3), " 500.00 GB");
    EXPECT_EQ(d->data(0, Qt::UserRole).toInt(), 3);
    EXPECT_TRUE(d->flags() & Qt::ItemIsEnabled);

    dialog.OkButton()->click();
    EXPECT_EQ(refused, std::vector<QString>{"Please select record storage !!!"});
    EXPECT_TRUE(dialog.isVisible());
    c->setCheckState(0, Qt::Checked);  // the grey row takes no check
    EXPECT_EQ(c->checkState(0), Qt::Unchecked);
    dialog.OkButton()->click();
    EXPECT_EQ(refused.size(), 2u);

    d->setCheckState(0, Qt::Checked);
    dialog.OkButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Model().Table()[3].selected, 1);
    EXPECT_EQ(dialog.Model().Table()[2].selected, 0);
    EXPECT_EQ(dialog.Model().Table()[2].listed, 0);
}

TEST(RecordDriveDialog, TheRefusalIsAMessageBox) {
    App();
    ui::RecordDriveModel model;
    model.Fill({{'D', ui::DriveType::Fixed, 500ull << 30, 100ull << 30, "Data"}});
    ui::qt::RecordDriveDialog dialog(model);
    dialog.show();
    BoxAnswerer answer(QMessageBox::Ok);
    dialog.OkButton()->click();
    EXPECT_EQ(answer.texts, std::vector<std::string>{"Please select record storage !!!"});
    EXPECT_TRUE(dialog.isVisible());
}

// The whole program's arrangement: the recorder on its own thread, the GUI here.
struct RecorderWithWindow : ::testing::Test {
    TempDir home;
    platform::MessageLoop loop{platform::SystemClock()};
    FakeTimerService mmTimers;
    UnbuiltSubsystems parts;
    std::unique_ptr<platform::SocketWindowDirectory> windows;
    std::unique_ptr<ui::qt::GuiHost> host;
    std::unique_ptr<controller::AppEnvironment> env;
    controller::CSandpiperNVR_win32App app;
    std::atomic<bool> ended{false};
    std::thread recorder;

    void SetUp() override {
        App();
        mkdir((home / "run").c_str(), 0700);
        windows = std::make_unique<platform::SocketWindowDirectory>(home / "run");
        host = std::make_unique<ui::qt::GuiHost>(ui::qt::TrayOptions{[] { return false; }, {}});
        env = std::make_unique<controller::AppEnvironment>(controller::AppEnvironment{
            platform::SystemClock(), loop, mmTimers, *windows, home / "run", home.path(),
            home.path(),
            [this](const controller::ComponentServices&) {
                auto holder = std::make_unique<controller::PartsHolder>();
                holder->parts = parts.All();
                return holder;
            },
            [this](controller::CSandpiperNVR_win32Dlg& dlg) { return host->MakeFace(dlg); }});
        recorder = std::thread([this] {
            app.InitInstance(*env);
            ended = true;
        });
    }
    void TearDown() override {
        if (!ended) loop.PostMessage(core::WM_NVR_TERMINATE, 0, 0);
        WaitFor([&] { return ended.load(); });
        recorder.join();
    }
    QAction* ExitItem() { return host->Window()->FileMenu()->actions().back(); }
};

TEST_F(RecorderWithWindow, ExitWithCancelLeavesItRunningAndOkEndsIt) {
    ASSERT_TRUE(WaitFor([&] { return host->Window() != nullptr; }));
    MainWindow* window = host->Window();
    ASSERT_TRUE(WaitFor([&] {
        for (int r = 0; r < window->LogModel()->rowCount(); ++r)
            if (window->LogModel()->Text(r, 0).endsWith("> Start ZEB NVR failed.")) return true;
        return false;
    }));
    ASSERT_TRUE(WaitFor([&] { return window->AboutAction() != nullptr; }));

    // While the question is open the controller's loop keeps dispatching.
    std::atomic<bool> ran{false};
    bool probed = false;
    BoxAnswerer answer(QMessageBox::Cancel, [&](QMessageBox*) {
        if (!probed) loop.Post([&] { ran = true; });
        probed = true;
        return ran.load();
    });
    ExitItem()->trigger();
    ASSERT_TRUE(WaitFor([&] { return answer.texts.size() == 1; }));
    EXPECT_EQ(answer.texts[0], "Exit Program ?");
    EXPECT_TRUE(ran.load());

    // Still running: the loop answers, the window is there.
    ran = false;
    loop.Post([&] { ran = true; });
    ASSERT_TRUE(WaitFor([&] { return ran.load(); }));
    EXPECT_FALSE(ended.load());
    EXPECT_FALSE(loop.HasQuit());
    EXPECT_FALSE(window->IsShutDown());

    answer.SetButton(QMessageBox::Ok);
    answer.SetReady({});
    ExitItem()->trigger();
    ASSERT_TRUE(WaitFor([&] { return ended.load(); }));
    EXPECT_EQ(answer.texts.size(), 2u);
    ASSERT_TRUE(WaitFor([&] { return window->IsShutDown(); }));
    EXPECT_FALSE(window->isVisible());
}

TEST_F(RecorderWithWindow, AStopRequestWhileTheQuestionIsOpenEndsWithoutAnswer) {
    ASSERT_TRUE(WaitFor([&] { return host->Window() != nullptr; }));
    ASSERT_TRUE(WaitFor([&] { return host->Window()->AboutAction() != nullptr; }));
    bool stopped = false;
    BoxAnswerer never(QMessageBox::Ok, [&](QMessageBox*) {
        if (!stopped) loop.PostMessage(core::WM_NVR_TERMINATE, 0, 0);
        stopped = true;
        return false;
    });
    ExitItem()->trigger();
    ASSERT_TRUE(WaitFor([&] { return ended.load(); }));
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(never.texts.empty());
    EXPECT_TRUE(host->Window()->IsShutDown());
}

// The face's dialogs answer the thread that asked: the loop thread (which keeps
// dispatching) and any other thread (which only waits).
TEST(QtFaceDialogs, FolderBrowserRecordDriveAndAboutBox) {
    App();
    IdleController ctl;
    ui::qt::GuiHost host(ui::qt::TrayOptions{[] { return false; }, {}});
    std::unique_ptr<ui::IUserInterface> face = host.MakeFace(ctl.dlg);
    ASSERT_NE(host.Window(), nullptr);
    TempDir target;

    QString seenTitle;
    QTimer accept;
    accept.setInterval(10);
    QObject::connect(&accept, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            seenTitle = files->windowTitle();
            QMetaObject::invokeMethod(files, "accept");
        } else if (auto* drives = dynamic_cast<ui::qt::RecordDriveDialog*>(modal)) {
            seenTitle = drives->windowTitle();
            drives->List()->topLevelItem(1)->setCheckState(0, Qt::Checked);
            drives->OkButton()->click();
        } else if (modal != nullptr && modal->windowTitle().startsWith("SandpiperNVR_win32")) {
            seenTitle = modal->windowTitle();
            for (auto* b : modal->findChildren<QPushButton*>())
                if (b->text() == QString::fromUtf8("확인")) b->click();
        }
    });
    accept.start();

    std::string chosen;
    std::atomic<bool> done{false};
    std::thread loopThread([&] {
        ctl.loop.BindToCurrentThread();
        chosen = face->BrowseForFolder("Select a Folder to Backup.", target.path());
        done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    loopThread.join();
    EXPECT_EQ(seenTitle, "Select a Folder to Backup.");
    EXPECT_EQ(chosen, target.path());

    ui::RecordDriveModel model;
    model.Fill({{'C', ui::DriveType::Fixed, 80ull << 30, 30ull << 30, "System"},
                {'D', ui::DriveType::Fixed, 500ull << 30, 100ull << 30, "Data"}});
    int code = 0;
    done = false;
    std::thread worker([&] {
        code = face->RecordDriveDialog(model);
        done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(seenTitle, "Record Drive");
    EXPECT_EQ(code, ui::IDOK);
    EXPECT_EQ(model.Table()[3].selected, 1);

    host.Window()->AddAboutItem("About ZEB NVR...");
    host.Window()->AboutAction()->trigger();
    EXPECT_EQ(seenTitle, QString::fromUtf8("SandpiperNVR_win32 정보"));

    // After the window has gone, dialogs cancel at once.
    face->DestroyWindow();
    EXPECT_EQ(face->BrowseForFolder("t", target.path()), "");
    EXPECT_EQ(face->MessageBox("Exit Program ?", "ZEB NVR", ui::MB_OKCANCEL), ui::IDCANCEL);
    ASSERT_TRUE(WaitFor([&] { return host.Window()->IsShutDown(); }));
}

}  // namespace
