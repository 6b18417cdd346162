#include "ui/qt/tray.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace zeb::ui::qt {

TrayController::TrayController(std::function<bool()> available, TrayIconFactory factory,
                               TrayActions actions)
    : available_(available), factory_(std::move(factory)), actions_(std::move(actions)) {}

bool TrayController::OnMinimized() {
    minimized_ = 1;
    ToTray();
    return icon_ != nullptr;
}

void TrayController::OnRestore() {
    minimized_ = 0;
    ToTray();
}

void TrayController::ToTray() {
    if (minimized_ == 0) {
        icon_.reset();
        return;
    }
    // Without a notification area nothing could bring a hidden window back:
    // no icon, and the window stays an ordinary minimised window.
    if (icon_ != nullptr || !Available() || !factory_) return;
    icon_ = factory_(actions_);
}

QtTrayIcon::QtTrayIcon(const TrayActions& actions)
    : menu_(std::make_unique<QMenu>()), icon_(std::make_unique<QSystemTrayIcon>(ProgramIcon())) {
    QAction* restore = menu_->addAction(QStringLiteral("Restore"));
    QFont bold = restore->font();
    bold.setBold(true);
    restore->setFont(bold);
    menu_->setDefaultAction(restore);
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Set default"));  // accepted and ignored
    QAction* exit = menu_->addAction(QStringLiteral("Exit"));
    QObject::connect(restore, &QAction::triggered, this, [r = actions.restore] {
        if (r) r();
    });
    QObject::connect(exit, &QAction::triggered, this, [e = actions.exit] {
        if (e) e();
    });
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, this,
                     [r = actions.restore](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::DoubleClick && r) r();
                     });
    icon_->setContextMenu(menu_.get());
    icon_->setToolTip(QStringLiteral("ZEB NVR"));
    icon_->show();
    icon_->setToolTip(QString::fromLatin1(kTrayTip));
}

QtTrayIcon::~QtTrayIcon() {
    icon_->hide();
}

QIcon ProgramIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x4e, 0x8c));
    p.drawRoundedRect(1, 5, 24, 22, 4, 4);
    p.drawPolygon(QPolygon({QPoint(24, 12), QPoint(31, 7), QPoint(31, 25), QPoint(24, 20)}));
    p.setBrush(Qt::white);
    p.drawEllipse(QPoint(13, 16), 6, 6);
    p.setBrush(QColor(0xd0, 0x30, 0x30));
    p.drawEllipse(QPoint(13, 16), 3, 3);
    p.end();
    return QIcon(pixmap);
}

}  // namespace zeb::ui::qt
