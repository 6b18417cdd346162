// The main window "ZEB NVR": the channel list and the system log over the
// controller's list models, the two status lines, "NVR setup", the File menu
// and the about item. It shows state and sends commands; it never waits for
// the controller. GUI thread only.
#pragma once

#include <QMainWindow>
#include <memory>

#include "ui/list_model.h"
#include "ui/qt/list_table_model.h"
#include "ui/qt/tray.h"

class QAction;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;

namespace zeb::ui::qt {

// Where the window's commands go (the controller's loop); called on the GUI thread.
class ICommandSink {
  public:
    virtual ~ICommandSink() = default;
    // A menu, tray or button command by its id.
    virtual void Command(int id) = 0;
    virtual void ChannelDoubleClicked(int row) = 0;
    virtual void MinimizedChanged(bool minimized) = 0;
};

struct TrayOptions {
    // Empty: ask the platform (QSystemTrayIcon::isSystemTrayAvailable).
    std::function<bool()> available;
    // Empty: the real QSystemTrayIcon.
    TrayIconFactory factory;
};

class MainWindow final : public QMainWindow {
  public:
    MainWindow(ListModel& channels, ListModel& log, std::unique_ptr<ICommandSink> sink,
               TrayOptions tray = {});
    ~MainWindow() override;

    void AddAboutItem(const QString& text);
    void SetBoundTexts(const QString& connection, const QString& recordDrive);
    // Centres the window on its screen.
    void Center();
    // The window ends: the lists are let go, the icon removed, open dialogs closed.
    void Shutdown();
    bool IsShutDown() const { return shutDown_; }

    // The tray's Restore: the window comes back and the icon goes.
    void OnRestore();
    void ShowAbout();

    QTableView* ChannelView() const { return channelView_; }
    QTableView* LogView() const { return logView_; }
    ListTableModel* ChannelModel() const { return channels_; }
    ListTableModel* LogModel() const { return log_; }
    QLineEdit* ConnectionEdit() const { return connection_; }
    QLineEdit* RecordDriveEdit() const { return recordDrive_; }
    QPushButton* SetupButton() const { return setup_; }
    QMenu* FileMenu() const { return fileMenu_; }
    QAction* AboutAction() const { return about_; }
    TrayController& Tray() { return *tray_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QTableView* MakeList(ListTableModel* model, const QRect& at, bool grid);
    void ApplyColumnWidths(QTableView* view, ListTableModel* model);

    std::unique_ptr<ICommandSink> sink_;
    ListTableModel* channels_;
    ListTableModel* log_;
    QTableView* channelView_;
    QTableView* logView_;
    QLineEdit* connection_;
    QLineEdit* recordDrive_;
    QPushButton* setup_;
    QMenu* fileMenu_;
    QAction* about_ = nullptr;
    std::unique_ptr<TrayController> tray_;
    bool shutDown_ = false;
};

}  // namespace zeb::ui::qt
