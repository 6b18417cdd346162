#include "ui/qt/list_feed.h"

#include <algorithm>

namespace zeb::ui::qt {

namespace {
// More single cells than this at once are cheaper as one comparison of the whole list.
constexpr std::size_t kMaxPendingCells = 512;
}  // namespace

ListFeed::ListFeed(ListModel& model, std::function<void()> wake)
    : wake_(std::move(wake)), model_(&model) {
    model.SetListener(
        [this](ListModel::Change change, int row, int column) { OnChange(change, row, column); });
    // The first Take shows what the model already holds.
    woken_ = true;
    if (wake_) wake_();
}

ListFeed::~ListFeed() {
    Detach();
}

void ListFeed::Detach() {
    std::lock_guard bind(bindMutex_);
    if (model_ == nullptr) return;
    // Waits for a listener call in progress; none comes after.
    model_->SetListener(nullptr);
    model_ = nullptr;
}

bool ListFeed::Attached() const {
    std::lock_guard bind(bindMutex_);
    return model_ != nullptr;
}

void ListFeed::OnChange(ListModel::Change change, int row, int column) {
    bool wake = false;
    {
        std::lock_guard lock(pendingMutex_);
        switch (change) {
            case ListModel::Change::RowInserted:
                minInsert_ = std::min(minInsert_, row);
                break;
            case ListModel::Change::CellChanged:
                if (cells_.size() < kMaxPendingCells)
                    cells_.emplace(row, column);
                else
                    full_ = true;
                break;
            default:
                full_ = true;
                break;
        }
        if (!woken_) woken_ = wake = true;
    }
    if (wake && wake_) wake_();
}

bool ListFeed::Take(ListUpdate& out) {
    out = ListUpdate{};
    bool full = false;
    int minInsert = INT_MAX;
    std::set<std::pair<int, int>> cells;
    {
        std::lock_guard lock(pendingMutex_);
        full = full_;
        minInsert = minInsert_;
        cells.swap(cells_);
        full_ = false;
        minInsert_ = INT_MAX;
        woken_ = false;
    }
    std::lock_guard bind(bindMutex_);
    if (model_ == nullptr) return false;
    // An insert above the rows already shown moves them: compare everything.
    if (full || minInsert < shownRows_) {
        out.full = true;
        out.columns = model_->Columns();
        out.rows = model_->Snapshot();
        shownRows_ = static_cast<int>(out.rows.size());
        return true;
    }
    const int columns = std::max(model_->GetColumnCount(), 1);
    if (minInsert != INT_MAX) {
        const int count = model_->GetItemCount();
        out.appendAt = shownRows_;
        for (int r = shownRows_; r < count; ++r) {
            std::vector<std::string> row(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c)
                row[static_cast<std::size_t>(c)] = model_->GetItemText(r, c);
            out.appended.push_back(std::move(row));
        }
        shownRows_ = std::max(shownRows_, count);
    }
    // Cells of appended rows came with them.
    const int fresh = out.appended.empty() ? INT_MAX : out.appendAt;
    for (const auto& [row, column] : cells) {
        if (row < fresh && row < shownRows_ && column < columns)
            out.cells.push_back({row, column, model_->GetItemText(row, column)});
    }
    return true;
}

}  // namespace zeb::ui::qt
