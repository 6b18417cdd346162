#include "ui/qt/list_table_model.h"

#include <QMetaObject>

namespace zeb::ui::qt {

namespace {

std::vector<QString> ToCells(const std::vector<std::string>& row) {
    std::vector<QString> cells;
    cells.reserve(row.size());
    for (const auto& text : row) cells.push_back(QString::fromStdString(text));
    return cells;
}

}  // namespace

ListTableModel::ListTableModel(ListModel& model, QObject* parent) : QAbstractTableModel(parent) {
    // The wake runs on the writing thread: it only queues a call to this object,
    // which Qt drops if the object is gone by then.
    feed_ = std::make_shared<ListFeed>(model, [this] {
        QMetaObject::invokeMethod(
            this, [this] { Sync(); }, Qt::QueuedConnection);
    });
}

ListTableModel::~ListTableModel() {
    feed_->Detach();
}

int ListTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ListTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant ListTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return Text(index.row(), index.column());
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

QVariant ListTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 ||
        section >= static_cast<int>(columns_.size()))
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromStdString(columns_[static_cast<std::size_t>(section)].header);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

std::vector<int> ListTableModel::ColumnWidths() const {
    std::vector<int> widths;
    for (const auto& c : columns_) widths.push_back(c.width);
    return widths;
}

QString ListTableModel::Text(int row, int column) const {
    if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0) return {};
    const auto& cells = rows_[static_cast<std::size_t>(row)];
    return static_cast<std::size_t>(column) < cells.size() ? cells[static_cast<std::size_t>(column)]
                                                           : QString();
}

void ListTableModel::SetCell(int row, int column, const std::string& text) {
    auto& cells = rows_[static_cast<std::size_t>(row)];
    if (static_cast<std::size_t>(column) >= cells.size())
        cells.resize(static_cast<std::size_t>(column) + 1);
    QString value = QString::fromStdString(text);
    if (cells[static_cast<std::size_t>(column)] == value) return;
    cells[static_cast<std::size_t>(column)] = std::move(value);
    if (column < static_cast<int>(columns_.size())) {
        const QModelIndex at = index(row, column);
        emit dataChanged(at, at, {Qt::DisplayRole});
    }
}

void ListTableModel::ApplyFull(const ListUpdate& update) {
    bool sameColumns = update.columns.size() == columns_.size();
    for (std::size_t c = 0; sameColumns && c < columns_.size(); ++c)
        sameColumns = columns_[c].header == update.columns[c].header &&
                      columns_[c].width == update.columns[c].width;
    if (!sameColumns) {
        beginResetModel();
        columns_ = update.columns;
        rows_.clear();
        for (const auto& row : update.rows) rows_.push_back(ToCells(row));
        endResetModel();
        if (onColumns) onColumns();
        return;
    }
    // Same columns: compare row by row, so the view keeps its selection and position.
    const int shown = static_cast<int>(rows_.size());
    const int wanted = static_cast<int>(update.rows.size());
    if (wanted < shown) {
        beginRemoveRows(QModelIndex(), wanted, shown - 1);
        rows_.resize(static_cast<std::size_t>(wanted));
        endRemoveRows();
    }
    for (int r = 0; r < std::min(shown, wanted); ++r) {
        const auto& row = update.rows[static_cast<std::size_t>(r)];
        for (int c = 0; c < static_cast<int>(row.size()); ++c)
            SetCell(r, c, row[static_cast<std::size_t>(c)]);
    }
    if (wanted > shown) {
        beginInsertRows(QModelIndex(), shown, wanted - 1);
        for (int r = shown; r < wanted; ++r)
            rows_.push_back(ToCells(update.rows[static_cast<std::size_t>(r)]));
        endInsertRows();
        if (onAppended) onAppended();
    }
}

void ListTableModel::Sync() {
    ListUpdate update;
    if (!feed_->Take(update) || update.Empty()) return;
    if (update.full) {
        ApplyFull(update);
        return;
    }
    for (const auto& cell : update.cells) SetCell(cell.row, cell.column, cell.text);
    if (!update.appended.empty()) {
        const int first = static_cast<int>(rows_.size());
        beginInsertRows(QModelIndex(), first, first + static_cast<int>(update.appended.size()) - 1);
        for (const auto& row : update.appended) rows_.push_back(ToCells(row));
        endInsertRows();
        if (onAppended) onAppended();
    }
}

}  // namespace zeb::ui::qt
