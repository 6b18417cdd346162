// The GUI thread's copy of a list view model, shown by a table view. It is fed
// by a ListFeed: the feed wakes it from any thread with a queued call, and it
// applies the changes in one go (many writes between two paints cost one update).
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "ui/qt/list_feed.h"

namespace zeb::ui::qt {

class ListTableModel final : public QAbstractTableModel {
  public:
    // Lives on the GUI thread; the feed reads `model` until Detach.
    ListTableModel(ListModel& model, QObject* parent = nullptr);
    ~ListTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Widths of the model's columns in pixels.
    std::vector<int> ColumnWidths() const;
    QString Text(int row, int column) const;

    // Any thread: after it the list model is not read again.
    void Detach() { feed_->Detach(); }
    // The feed, for letting go of the list model from another thread.
    std::shared_ptr<ListFeed> Feed() const { return feed_; }
    // GUI thread: applies the pending changes now (also done by the queued wake).
    void Sync();

    // Called after a change of the columns, and after rows were appended.
    std::function<void()> onColumns;
    std::function<void()> onAppended;

  private:
    void ApplyFull(const ListUpdate& update);
    void SetCell(int row, int column, const std::string& text);

    std::vector<ListColumn> columns_;
    std::vector<std::vector<QString>> rows_;
    std::shared_ptr<ListFeed> feed_;
};

}  // namespace zeb::ui::qt
