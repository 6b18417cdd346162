#include "ui/list_model.h"

#include <algorithm>

namespace zeb::ui {

void ListModel::InsertColumn(int index, const std::string& header, int width) {
    {
        std::lock_guard lock(mutex_);
        index = std::clamp(index, 0, static_cast<int>(columns_.size()));
        columns_.insert(columns_.begin() + index, ListColumn{header, width});
        for (auto& row : rows_) row.resize(columns_.size());
    }
    Notify(Change::Columns, -1, index);
}

std::vector<ListColumn> ListModel::Columns() const {
    std::lock_guard lock(mutex_);
    return columns_;
}

int ListModel::GetColumnCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(columns_.size());
}

int ListModel::InsertItem(int index, const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        if (index < 0) return -1;
        index = std::min(index, static_cast<int>(rows_.size()));
        std::vector<std::string> row(std::max<std::size_t>(columns_.size(), 1));
        row[0] = text;
        rows_.insert(rows_.begin() + index, std::move(row));
    }
    Notify(Change::RowInserted, index, 0);
    return index;
}

bool ListModel::SetItemText(int row, int column, const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0) return false;
        auto& cells = rows_[static_cast<std::size_t>(row)];
        if (column >= static_cast<int>(std::max<std::size_t>(columns_.size(), 1))) return false;
        if (static_cast<std::size_t>(column) >= cells.size())
            cells.resize(static_cast<std::size_t>(column) + 1);
        if (cells[static_cast<std::size_t>(column)] == text) return true;
        cells[static_cast<std::size_t>(column)] = text;
    }
    Notify(Change::CellChanged, row, column);
    return true;
}

std::string ListModel::GetItemText(int row, int column) const {
    std::lock_guard lock(mutex_);
    if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0) return {};
    const auto& cells = rows_[static_cast<std::size_t>(row)];
    return static_cast<std::size_t>(column) < cells.size() ? cells[static_cast<std::size_t>(column)]
                                                           : std::string();
}

int ListModel::GetItemCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(rows_.size());
}

bool ListModel::DeleteItem(int row) {
    {
        std::lock_guard lock(mutex_);
        if (row < 0 || row >= static_cast<int>(rows_.size())) return false;
        rows_.erase(rows_.begin() + row);
    }
    Notify(Change::RowDeleted, row, -1);
    return true;
}

void ListModel::DeleteAllItems() {
    {
        std::lock_guard lock(mutex_);
        rows_.clear();
    }
    Notify(Change::Cleared, -1, -1);
}

std::vector<std::vector<std::string>> ListModel::Snapshot() const {
    std::lock_guard lock(mutex_);
    return rows_;
}

void ListModel::SetListener(Listener listener) {
    std::lock_guard lock(listenerMutex_);
    listener_ = std::move(listener);
}

void ListModel::Notify(Change change, int row, int column) {
    std::lock_guard lock(listenerMutex_);
    if (listener_) listener_(change, row, column);
}

}  // namespace zeb::ui
