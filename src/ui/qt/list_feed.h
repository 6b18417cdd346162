// Carries the changes of a list view model to the GUI thread. Writers (any
// thread) only mark what changed and wake the GUI once; the GUI thread then
// takes the changes, reading the model for a moment. Nothing here ever waits
// for the GUI, so a camera thread that writes a cell never blocks on it.
#pragma once

#include <climits>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/list_model.h"

namespace zeb::ui::qt {

struct ListUpdate {
    // Whole content: the columns and every row (the GUI compares it with what it shows).
    bool full = false;
    std::vector<ListColumn> columns;
    std::vector<std::vector<std::string>> rows;
    // Otherwise: rows appended from appendAt on, and single cells of older rows.
    int appendAt = 0;
    std::vector<std::vector<std::string>> appended;
    struct Cell {
        int row, column;
        std::string text;
    };
    std::vector<Cell> cells;

    bool Empty() const { return !full && appended.empty() && cells.empty(); }
};

class ListFeed {
  public:
    // wake() is called from the writing thread, at most once until the next Take.
    ListFeed(ListModel& model, std::function<void()> wake);
    ~ListFeed();
    ListFeed(const ListFeed&) = delete;
    ListFeed& operator=(const ListFeed&) = delete;

    // Any thread. Afterwards the model is never read again and wake is never called.
    void Detach();
    bool Attached() const;

    // GUI thread: the changes since the last Take; false once detached.
    bool Take(ListUpdate& out);

  private:
    void OnChange(ListModel::Change change, int row, int column);

    std::function<void()> wake_;
    mutable std::mutex bindMutex_;  // guards model_: held while the model is read
    ListModel* model_;
    std::mutex pendingMutex_;
    bool woken_ = false;
    bool full_ = true;
    int minInsert_ = INT_MAX;
    std::set<std::pair<int, int>> cells_;
    int shownRows_ = 0;  // rows the GUI got with the last Take (GUI thread only)
};

}  // namespace zeb::ui::qt
