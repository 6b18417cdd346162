// A face for the controller that records what it was asked and answers
// message boxes as scripted.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/user_interface.h"

namespace zeb::test {

class FakeUi final : public ui::IUserInterface {
  public:
    int MessageBox(const std::string& text, const std::string& caption, int type) override {
        boxes.push_back(text);
        lastType = type;
        (void)caption;
        return answer;
    }
    void SetWindowTitle(const std::string& t) override { title = t; }
    void AddAboutMenuItem(const std::string& t) override { aboutItem = t; }
    void UpdateBoundTexts(const std::string& c, const std::string& r) override {
        connection = c;
        recordDrive = r;
        ++boundUpdates;
    }
    void DestroyWindow() override { destroyed = true; }
    std::string BrowseForFolder(const std::string& t, const std::string& initial) override {
        folderTitles.push_back(t);
        folderInitial = initial;
        return folderAnswer;
    }
    // Answers with onRecordDrive(model) when set, else cancels.
    int RecordDriveDialog(ui::RecordDriveModel& model) override {
        ++recordDriveCalls;
        return onRecordDrive ? onRecordDrive(model) : ui::IDCANCEL;
    }

    int answer = ui::IDOK;
    int lastType = 0;
    std::vector<std::string> boxes;
    std::string title, aboutItem, connection, recordDrive;
    int boundUpdates = 0;
    bool destroyed = false;
    std::string folderAnswer, folderInitial;
    std::vector<std::string> folderTitles;
    std::function<int(ui::RecordDriveModel&)> onRecordDrive;
    int recordDriveCalls = 0;
};

}  // namespace zeb::test
