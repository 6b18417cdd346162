#include "ui/qt/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QWindow>

#include "controller/controller.h"
#include "ui/qt/dialogs.h"

namespace zeb::ui::qt {

namespace {

QGroupBox* Group(QWidget* parent, const char* title, const QRect& at) {
    auto* box = new QGroupBox(QString::fromLatin1(title), parent);
    box->setGeometry(at);
    return box;
}

QLabel* Label(QWidget* parent, const char* text, const QRect& at) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setGeometry(at);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QLineEdit* ReadOnlyLine(QWidget* parent, const QRect& at) {
    auto* edit = new QLineEdit(parent);
    edit->setGeometry(at);
    edit->setReadOnly(true);
    edit->setFocusPolicy(Qt::ClickFocus);
    return edit;
}

}  // namespace

MainWindow::MainWindow(ListModel& channels, ListModel& log, std::unique_ptr<ICommandSink> sink,
                       TrayOptions tray)
    : sink_(std::move(sink)) {
    setWindowTitle(QStringLiteral("ZEB NVR"));
    setWindowIcon(ProgramIcon());
    setFont(DialogFont());

    fileMenu_ = menuBar()->addMenu(QStringLiteral("File"));
    auto command = [this](int id) {
        return [this, id] {
            if (!shutDown_) sink_->Command(id);
        };
    };
    connect(fileMenu_->addAction(QStringLiteral("Configuration &Backup")), &QAction::triggered,
            this, command(static_cast<int>(core::ID_MENU_BACKUP)));
    connect(fileMenu_->addAction(QStringLiteral("Configuration &Restore")), &QAction::triggered,
            this, command(static_cast<int>(core::ID_MENU_RESTORE)));
    fileMenu_->addSeparator();
    connect(fileMenu_->addAction(QStringLiteral("&Exit")), &QAction::triggered, this,
            command(static_cast<int>(core::ID_MENU_EXIT)));

    auto* client = new QWidget(this);
    client->setFixedSize(DluX(483), DluY(345));
    setCentralWidget(client);

    Group(client, "NVR channel info.", DluRect(6, 7, 466, 188));
    channels_ = new ListTableModel(channels, this);
    channelView_ = MakeList(channels_, DluRect(14, 20, 444, 165), true);
    channelView_->setFont(QApplication::font());
    Group(client, "NVR system log", DluRect(6, 202, 466, 111));
    log_ = new ListTableModel(log, this);
    logView_ = MakeList(log_, DluRect(14, 217, 444, 84), false);
    channels_->onColumns = [this] { ApplyColumnWidths(channelView_, channels_); };
    log_->onColumns = [this] { ApplyColumnWidths(logView_, log_); };
    // A new log line is scrolled into view.
    log_->onAppended = [this] { logView_->scrollToBottom(); };

    // The labels share the lines' height so that their texts sit level.
    Label(client, "Connection", DluRect(114, 321, 45, 14));
    connection_ = ReadOnlyLine(client, DluRect(163, 321, 119, 14));
    Label(client, "Record Drive", DluRect(295, 321, 45, 14));
    recordDrive_ = ReadOnlyLine(client, DluRect(346, 321, 63, 14));
    setup_ = new QPushButton(QStringLiteral("NVR setup"), client);
    setup_->setGeometry(DluRect(422, 321, 50, 14));
    connect(setup_, &QPushButton::clicked, this, command(core::IDC_NVR_SETUP));
    connect(channelView_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (!shutDown_ && index.isValid()) sink_->ChannelDoubleClicked(index.row());
    });

    std::function<bool()> available =
        tray.available ? tray.available : [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    TrayIconFactory factory = tray.factory ? tray.factory : [](const TrayActions& actions) {
        return std::unique_ptr<ITrayIcon>(std::make_unique<QtTrayIcon>(actions));
    };
    TrayActions actions{[this] { OnRestore(); }, command(static_cast<int>(core::ID_TRAY_EXIT))};
    tray_ = std::make_unique<TrayController>(std::move(available), std::move(factory),
                                             std::move(actions));

    setFixedSize(sizeHint());
}

MainWindow::~MainWindow() {
    channels_->Detach();
    log_->Detach();
}

QTableView* MainWindow::MakeList(ListTableModel* model, const QRect& at, bool grid) {
    auto* view = new QTableView(centralWidget());
    view->setGeometry(at);
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setShowGrid(grid);
    view->setWordWrap(false);
    view->setCornerButtonEnabled(false);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view->horizontalHeader()->setHighlightSections(false);
    view->horizontalHeader()->setStretchLastSection(false);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    ApplyColumnWidths(view, model);
    return view;
}

void MainWindow::ApplyColumnWidths(QTableView* view, ListTableModel* model) {
    const std::vector<int> widths = model->ColumnWidths();
    for (int c = 0; c < static_cast<int>(widths.size()); ++c)
        view->horizontalHeader()->resizeSection(c, widths[static_cast<std::size_t>(c)]);
}

void MainWindow::AddAboutItem(const QString& text) {
    if (about_ != nullptr || text.isEmpty()) return;
    // The window manager's window menu takes no items: the about item has a menu of its own.
    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    about_ = help->addAction(text);
    connect(about_, &QAction::triggered, this, [this] { ShowAbout(); });
    setFixedSize(sizeHint());
}

void MainWindow::SetBoundTexts(const QString& connection, const QString& recordDrive) {
    connection_->setText(connection);
    recordDrive_->setText(recordDrive);
}

void MainWindow::Center() {
    QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void MainWindow::Shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    channels_->Detach();
    log_->Detach();
    tray_->Remove();
    // A dialog still open for the controller ends as cancelled.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog != nullptr && dialog->isVisible())
            dialog->reject();
    }
    hide();
}

void MainWindow::OnRestore() {
    if (shutDown_) return;
    showNormal();
    tray_->OnRestore();
    sink_->MinimizedChanged(false);
    raise();
    activateWindow();
}

void MainWindow::ShowAbout() {
    ShowAboutBox(this);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The close box minimises; only Exit ends the program.
    event->ignore();
    if (!shutDown_) showMinimized();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || shutDown_) return;
    if (isMinimized()) {
        sink_->MinimizedChanged(true);
        // Hidden only when the icon can bring the window back.
        if (tray_->OnMinimized())
            QTimer::singleShot(0, this, [this] {
                if (tray_->HasIcon()) hide();
            });
    } else if (tray_->Minimized() == 1) {
        tray_->OnShownNormal();
        sink_->MinimizedChanged(false);
    }
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // Enter and Escape never end the window.
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            event->accept();
            return;
        default:
            QMainWindow::keyPressEvent(event);
    }
}

}  // namespace zeb::ui::qt
