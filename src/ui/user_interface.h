// What the controller asks of its face: message boxes and dialogs, the window
// title and menu, showing and closing. The Qt window and the headless view
// implement it. Every call comes from the controller's loop thread unless it
// says otherwise; a modal call keeps the loop dispatching until it is answered.
#pragma once

#include <string>

namespace zeb::ui {

inline constexpr int MB_OK = 0x0;
inline constexpr int MB_OKCANCEL = 0x1;
inline constexpr int MB_YESNO = 0x4;
inline constexpr int MB_ICONERROR = 0x10;
inline constexpr int MB_ICONQUESTION = 0x20;
inline constexpr int MB_ICONWARNING = 0x30;
inline constexpr int MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

class RecordDriveModel;

class IUserInterface {
  public:
    virtual ~IUserInterface() = default;
    // Returns the button chosen (IDOK, IDCANCEL, ...).
    virtual int MessageBox(const std::string& text, const std::string& caption, int type) = 0;
    virtual void SetWindowTitle(const std::string& title) = 0;
    // Adds the about item (command 16) after a separator to the window menu.
    virtual void AddAboutMenuItem(const std::string& text) = 0;
    // The bound texts changed: "Connection" and "Record Drive".
    virtual void UpdateBoundTexts(const std::string& connection,
                                  const std::string& recordDrive) = 0;
    // The window is gone: the view stops showing and never reads the lists again.
    virtual void DestroyWindow() = 0;

    // The folder browser: title above the tree, initial folder selected (the
    // current directory when empty). Returns the chosen folder, "" on cancel.
    virtual std::string BrowseForFolder(const std::string& title, const std::string& initial) = 0;
    // The Record Drive dialog over a filled model; IDOK when it closed with "Ok"
    // (the model's table then holds the selection), IDCANCEL otherwise.
    virtual int RecordDriveDialog(RecordDriveModel& model) = 0;
};

// The default answer of a message box of that type (the first button).
int DefaultButton(int type);
// The answer of a message box of that type closed without a choice.
int CancelButton(int type);

}  // namespace zeb::ui
