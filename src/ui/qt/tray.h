// The notification-area icon that stands for the minimised main window. The
// decisions (one icon however often the window is minimised, removed by
// Restore, no hiding without a notification area) are TrayController's; the
// icon itself is behind ITrayIcon so they can be tested without a tray.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QIcon;
class QMenu;
class QSystemTrayIcon;

namespace zeb::ui::qt {

inline constexpr const char* kTrayTip = "ZEB NVR v1.0.12.0621";
inline constexpr int kTrayIconId = 129;

// A shown icon; destroying it removes it from the notification area.
class ITrayIcon {
  public:
    virtual ~ITrayIcon() = default;
};

struct TrayActions {
    std::function<void()> restore;  // "Restore" and a double-click
    std::function<void()> exit;     // "Exit"
};

// Makes a shown icon with the tip and the tray menu.
using TrayIconFactory = std::function<std::unique_ptr<ITrayIcon>(const TrayActions&)>;

class TrayController {
  public:
    // available() is asked at each minimise: a panel may start after the program.
    TrayController(std::function<bool()> available, TrayIconFactory factory, TrayActions actions);

    bool Available() const { return available_ && available_(); }
    bool HasIcon() const { return icon_ != nullptr; }
    int Minimized() const { return minimized_; }

    // The window became minimised: true when an icon stands for it and it should hide.
    bool OnMinimized();
    // The window was shown again by other means: the icon stays until Restore.
    void OnShownNormal() { minimized_ = 0; }
    // The Restore command: the window comes back and the icon goes.
    void OnRestore();
    // At exit: the icon goes.
    void Remove() { icon_.reset(); }

  private:
    void ToTray();

    std::function<bool()> available_;
    TrayIconFactory factory_;
    TrayActions actions_;
    std::unique_ptr<ITrayIcon> icon_;
    int minimized_ = 0;
};

// The real icon: QSystemTrayIcon with the menu Restore (default, bold),
// Set default (does nothing), Exit.
class QtTrayIcon final : public QObject, public ITrayIcon {
  public:
    explicit QtTrayIcon(const TrayActions& actions);
    ~QtTrayIcon() override;

    QMenu* Menu() const { return menu_.get(); }
    QSystemTrayIcon* Icon() const { return icon_.get(); }

  private:
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

// The program's icon, drawn (no resource files).
QIcon ProgramIcon();

}  // namespace zeb::ui::qt
