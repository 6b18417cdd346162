// A report-style list as a view model: rows of text cells that any thread may
// write and read. The Qt window and the headless view only show it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zeb::ui {

struct ListColumn {
    std::string header;
    int width = 0;
};

class ListModel {
  public:
    enum class Change { Columns, RowInserted, CellChanged, RowDeleted, Cleared };
    // Called after a change, outside the model's lock, on the writing thread.
    using Listener = std::function<void(Change, int row, int column)>;

    void InsertColumn(int index, const std::string& header, int width);
    std::vector<ListColumn> Columns() const;
    int GetColumnCount() const;

    // Inserts a row whose first cell is text; returns its index (clamped to the end), or -1.
    int InsertItem(int index, const std::string& text);
    // false when the row or column does not exist; the text is then dropped.
    bool SetItemText(int row, int column, const std::string& text);
    std::string GetItemText(int row, int column) const;
    int GetItemCount() const;
    bool DeleteItem(int row);
    void DeleteAllItems();
    std::vector<std::vector<std::string>> Snapshot() const;

    void SetListener(Listener listener);

  private:
    void Notify(Change change, int row, int column);

    mutable std::mutex mutex_;
    std::vector<ListColumn> columns_;
    std::vector<std::vector<std::string>> rows_;
    std::mutex listenerMutex_;
    Listener listener_;
};

}  // namespace zeb::ui
