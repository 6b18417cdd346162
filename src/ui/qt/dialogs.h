// The modal dialogs of the window, each run on the GUI thread: message boxes,
// the about box, the folder browser and the Record Drive dialog.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "ui/record_drive_model.h"

class QTreeWidget;
class QPushButton;
class QWidget;

namespace zeb::ui::qt {

// Pixels of dialog units in the dialogs' font (Verdana 8): 7 by 13 base units.
int DluX(int dlu);
int DluY(int dlu);
QRect DluRect(int x, int y, int w, int h);
QFont DialogFont();

// A message box of the controller's kind (MB_OK, MB_OKCANCEL, MB_YESNO and an icon);
// returns IDOK, IDCANCEL, IDYES or IDNO.
int ShowMessageBox(QWidget* parent, const std::string& text, const std::string& caption, int type);

// The about box: "SandpiperNVR_win32 정보" with the program icon, the version line and "확인".
std::unique_ptr<QDialog> MakeAboutBox(QWidget* parent);
void ShowAboutBox(QWidget* parent);

// A folder chooser limited to folders; "" on cancel. An empty initial folder
// starts in the current directory.
std::string ShowFolderBrowser(QWidget* parent, const std::string& title,
                              const std::string& initial);

// The Record Drive dialog over a copy of a filled model: check boxes in column 0,
// the drive icon, size texts, usage bars, the grey disabled C row. "Ok" closes
// only when a row is checked; the close box and Escape cancel.
class RecordDriveDialog final : public QDialog {
  public:
    // refuse(parent, text) tells the user that nothing is checked (a message box by default).
    RecordDriveDialog(const RecordDriveModel& model, QWidget* parent = nullptr,
                      std::function<void(QWidget*, const QString&)> refuse = {});

    const RecordDriveModel& Model() const { return model_; }
    QTreeWidget* List() const { return list_; }
    QPushButton* OkButton() const { return ok_; }
    // The "Ok" button's handler.
    void OnOk();

  private:
    RecordDriveModel model_;
    QTreeWidget* list_;
    QPushButton* ok_;
    std::function<void(QWidget*, const QString&)> refuse_;
};

// Runs the dialog modally; on "Ok" the model takes the dialog's table. IDOK or IDCANCEL.
int RunRecordDriveDialog(QWidget* parent, RecordDriveModel& model);

}  // namespace zeb::ui::qt
