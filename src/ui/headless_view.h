// The face of the recorder without a display: the on-screen log goes to
// standard output, message boxes become log lines with their default answer,
// the folder browser cancels and the Record Drive dialog chooses by itself.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>

#include "ui/list_model.h"
#include "ui/user_interface.h"

namespace zeb::ui {

class HeadlessView final : public IUserInterface {
  public:
    // log(text) writes a line through the recorder's log; out receives screen lines.
    HeadlessView(ListModel& logList, std::function<void(const std::string&)> log,
                 std::FILE* out = stdout);
    ~HeadlessView() override;

    int MessageBox(const std::string& text, const std::string& caption, int type) override;
    void SetWindowTitle(const std::string&) override {}
    void AddAboutMenuItem(const std::string&) override {}
    void UpdateBoundTexts(const std::string&, const std::string&) override {}
    void DestroyWindow() override;
    std::string BrowseForFolder(const std::string&, const std::string&) override { return {}; }
    int RecordDriveDialog(RecordDriveModel& model) override;

  private:
    ListModel& logList_;
    std::function<void(const std::string&)> log_;
    std::FILE* out_;
    std::mutex outMutex_;
};

}  // namespace zeb::ui
