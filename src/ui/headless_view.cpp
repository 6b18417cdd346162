#include "ui/headless_view.h"

#include "ui/record_drive_model.h"

namespace zeb::ui {

int DefaultButton(int type) {
    switch (type & 0xF) {
        case MB_OKCANCEL:
            return IDOK;
        case MB_YESNO:
            return IDYES;
        default:
            return IDOK;
    }
}

int CancelButton(int type) {
    switch (type & 0xF) {
        case MB_OKCANCEL:
            return IDCANCEL;
        case MB_YESNO:
            return IDNO;
        default:
            return IDOK;
    }
}

HeadlessView::HeadlessView(ListModel& logList, std::function<void(const std::string&)> log,
                           std::FILE* out)
    : logList_(logList), log_(std::move(log)), out_(out) {
    logList_.SetListener([this](ListModel::Change change, int row, int) {
        if (change != ListModel::Change::RowInserted) return;
        std::string line = logList_.GetItemText(row, 0);
        std::lock_guard lock(outMutex_);
        std::fputs(line.c_str(), out_);
        if (line.empty() || line.back() != '\n') std::fputc('\n', out_);
        std::fflush(out_);
    });
}

HeadlessView::~HeadlessView() {
    logList_.SetListener(nullptr);
}

int HeadlessView::MessageBox(const std::string& text, const std::string& caption, int type) {
    int answer = DefaultButton(type);
    const char* name = answer == IDOK ? "OK" : answer == IDYES ? "Yes" : "No";
    if (log_) log_("[" + caption + "] " + text + " -> " + name);
    return answer;
}

int HeadlessView::RecordDriveDialog(RecordDriveModel& model) {
    const bool chosen = model.ChooseWithoutAsking() > 0;
    std::string drives;
    for (const auto& entry : model.Table()) {
        if (entry.selected == 1) drives += (drives.empty() ? "" : " ") + entry.name;
    }
    if (log_)
        log_(std::string("[") + kRecordDriveTitle + "] " + (chosen ? drives : "no drive") + " -> " +
             (chosen ? "Ok" : "Cancel"));
    return chosen ? IDOK : IDCANCEL;
}

void HeadlessView::DestroyWindow() {
    logList_.SetListener(nullptr);
}

}  // namespace zeb::ui
