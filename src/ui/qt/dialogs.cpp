#include "ui/qt/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>

#include "ui/qt/tray.h"
#include "ui/user_interface.h"

namespace zeb::ui::qt {

int DluX(int dlu) {
    return (dlu * 7 + 2) / 4;
}

int DluY(int dlu) {
    return (dlu * 13 + 4) / 8;
}

QRect DluRect(int x, int y, int w, int h) {
    return QRect(DluX(x), DluY(y), DluX(w), DluY(h));
}

QFont DialogFont() {
    QFont font(QStringLiteral("Verdana"));
    font.setPointSize(8);
    return font;
}

int ShowMessageBox(QWidget* parent, const std::string& text, const std::string& caption, int type) {
    QMessageBox box(parent);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(text));
    switch (type & 0xF0) {
        case MB_ICONERROR:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONWARNING:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONINFORMATION:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
    }
    switch (type & 0xF) {
        case MB_OKCANCEL:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Cancel);
            break;
        case MB_YESNO:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            box.setEscapeButton(QMessageBox::No);
            break;
        default:
            box.setStandardButtons(QMessageBox::Ok);
            break;
    }
    switch (box.exec()) {
        case QMessageBox::Ok:
            return IDOK;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        case QMessageBox::Cancel:
            return IDCANCEL;
        default:
            return CancelButton(type);
    }
}

std::unique_ptr<QDialog> MakeAboutBox(QWidget* parent) {
    auto about = std::make_unique<QDialog>(parent);
    about->setWindowTitle(QString::fromUtf8("SandpiperNVR_win32 정보"));
    about->setFont(DialogFont());
    about->setFixedSize(DluX(235), DluY(55));
    auto* icon = new QLabel(about.get());
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    icon->setGeometry(DluRect(11, 17, 20, 20));
    auto* line = new QLabel(QString::fromUtf8("SandpiperNVR_win32 버전 1.0"), about.get());
    line->setGeometry(DluRect(40, 14, 119, 8));
    auto* ok = new QPushButton(QString::fromUtf8("확인"), about.get());
    ok->setGeometry(DluRect(178, 7, 50, 16));
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, about.get(), &QDialog::accept);
    return about;
}

void ShowAboutBox(QWidget* parent) {
    MakeAboutBox(parent)->exec();
}

std::string ShowFolderBrowser(QWidget* parent, const std::string& title,
                              const std::string& initial) {
    QFileDialog dialog(parent, QString::fromStdString(title),
                       initial.empty() ? QDir::currentPath() : QString::fromStdString(initial));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return {};
    // Only a folder of the file system is a result.
    const QString path = QDir::cleanPath(chosen.front());
    return QDir(path).exists() ? path.toStdString() : std::string();
}

namespace {

Qt::Alignment ToQt(ColumnAlign align) {
    switch (align) {
        case ColumnAlign::Right:
            return Qt::AlignRight | Qt::AlignVCenter;
        case ColumnAlign::Center:
            return Qt::AlignHCenter | Qt::AlignVCenter;
        default:
            return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

}  // namespace

RecordDriveDialog::RecordDriveDialog(const RecordDriveModel& model, QWidget* parent,
                                     std::function<void(QWidget*, const QString&)> refuse)
    : QDialog(parent), model_(model), refuse_(std::move(refuse)) {
    if (!refuse_) {
        refuse_ = [](QWidget* owner, const QString& text) {
            ShowMessageBox(owner, text.toStdString(), "ZEB NVR", MB_OK | MB_ICONWARNING);
        };
    }
    setWindowTitle(QString::fromLatin1(kRecordDriveTitle));
    setFont(DialogFont());
    setFixedSize(DluX(377), DluY(174));

    list_ = new QTreeWidget(this);
    list_->setGeometry(DluRect(7, 7, 363, 140));
    list_->setRootIsDecorated(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setColumnCount(kRecordDriveColumnCount);
    QStringList headers;
    for (const auto& c : kRecordDriveColumns) headers << QString::fromLatin1(c.header);
    list_->setHeaderLabels(headers);
    for (int c = 0; c < kRecordDriveColumnCount; ++c) {
        list_->header()->resizeSection(c, kRecordDriveColumns[c].width);
        list_->headerItem()->setTextAlignment(c, ToQt(kRecordDriveColumns[c].align));
    }
    list_->header()->setStretchLastSection(false);

    const QIcon fixedIcon = style()->standardIcon(QStyle::SP_DriveHDIcon);
    const QIcon removableIcon = style()->standardIcon(QStyle::SP_DriveFDIcon);
    for (int r = 0; r < model_.RowCount(); ++r) {
        const RecordDriveRow& row = model_.Row(r);
        const RecordDriveEntry& entry = model_.Table()[static_cast<std::size_t>(row.item)];
        auto* item = new QTreeWidgetItem(list_);
        for (int c = 0; c < kRecordDriveColumnCount - 1; ++c) {
            item->setText(c, QString::fromStdString(model_.CellText(r, c)));
            item->setTextAlignment(c, ToQt(kRecordDriveColumns[c].align));
        }
        item->setIcon(1, entry.icon == kIconRemovable ? removableIcon : fixedIcon);
        item->setData(0, Qt::UserRole, row.item);
        item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
        auto* bar = new QProgressBar(list_);
        bar->setRange(0, 100);
        bar->setValue(row.percent);
        bar->setAlignment(Qt::AlignCenter);
        list_->setItemWidget(item, 6, bar);
        if (!row.enabled) {
            const QColor grey = QColor::fromRgb(static_cast<QRgb>(kDisabledRowRgb));
            for (int c = 0; c < kRecordDriveColumnCount - 1; ++c) {
                item->setBackground(c, grey);
                item->setForeground(c, Qt::black);
            }
            item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable));
            bar->setEnabled(false);
        }
    }
    QObject::connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int c) {
        if (c != 0) return;
        const int r = list_->indexOfTopLevelItem(item);
        if (!model_.SetChecked(r, item->checkState(0) == Qt::Checked))
            item->setCheckState(0, Qt::Unchecked);
    });

    ok_ = new QPushButton(QStringLiteral("Ok"), this);
    ok_->setGeometry(DluRect(319, 152, 51, 15));
    ok_->setDefault(true);
    QObject::connect(ok_, &QPushButton::clicked, this, [this] { OnOk(); });
}

void RecordDriveDialog::OnOk() {
    switch (model_.Ok()) {
        case RecordDriveModel::OkResult::Accepted:
            accept();
            break;
        case RecordDriveModel::OkResult::NothingChecked:
            refuse_(this, QString::fromLatin1(kSelectRecordStorage));
            break;
        case RecordDriveModel::OkResult::NoRows:
            break;
    }
}

int RunRecordDriveDialog(QWidget* parent, RecordDriveModel& model) {
    RecordDriveDialog dialog(model, parent);
    if (dialog.exec() != QDialog::Accepted) return IDCANCEL;
    model = dialog.Model();
    return IDOK;
}

}  // namespace zeb::ui::qt
