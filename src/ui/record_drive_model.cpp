#include "ui/record_drive_model.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

namespace zeb::ui {

const RecordDriveColumn kRecordDriveColumns[kRecordDriveColumnCount] = {
    {"-", 60, ColumnAlign::Left},       {"Drive", 60, ColumnAlign::Left},
    {"Volume", 120, ColumnAlign::Left}, {"Capatity", 90, ColumnAlign::Right},
    {"Used", 90, ColumnAlign::Right},   {"Free", 90, ColumnAlign::Right},
    {"%", 100, ColumnAlign::Center}};

namespace {

constexpr int kDriveC = 2;
constexpr std::size_t kLabelBytes = 31;

std::uint32_t Megabytes(std::uint64_t bytes) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(bytes >> 20, std::numeric_limits<std::uint32_t>::max()));
}

// The label as the 32-byte field holds it, cut at a character boundary.
std::string FieldLabel(const std::string& label) {
    if (label.size() <= kLabelBytes) return label;
    std::size_t end = kLabelBytes;
    while (end > 0 && (static_cast<unsigned char>(label[end]) & 0xC0) == 0x80) --end;
    return label.substr(0, end);
}

}  // namespace

std::string FormatDriveSize(std::uint32_t mb) {
    char text[32];
    if (mb <= 1024) {
        std::snprintf(text, sizeof(text), " %d MB", static_cast<int>(mb));
    } else {
        std::snprintf(text, sizeof(text), " %2.2f GB", static_cast<double>(mb) / 1024.0);
    }
    return text;
}

RecordDriveModel::RecordDriveModel() {
    for (int i = 0; i < kDriveTableSize; ++i) {
        table_[static_cast<std::size_t>(i)].name = std::string(1, static_cast<char>('A' + i)) + ":";
    }
}

int RecordDriveModel::Fill(const std::vector<DriveInfo>& drives) {
    rows_.clear();
    found_ = 0;
    for (auto& entry : table_) {
        RecordDriveEntry fresh;
        fresh.name = entry.name;
        entry = std::move(fresh);
    }

    for (const DriveInfo& drive : drives) {
        if (drive.type != DriveType::Removable && drive.type != DriveType::Fixed) continue;
        const int letter = std::toupper(static_cast<unsigned char>(drive.letter));
        if (letter <= 'A' || letter > 'Z') continue;
        RecordDriveEntry& entry = table_[static_cast<std::size_t>(letter - 'A')];
        entry.label = FieldLabel(drive.label);
        const std::uint64_t freeBytes = std::min(drive.freeBytes, drive.totalBytes);
        entry.total = Megabytes(drive.totalBytes);
        entry.used = Megabytes(drive.totalBytes - freeBytes);
        entry.free = Megabytes(freeBytes);
        entry.type = drive.type;
        if (entry.total == 0) continue;
        entry.listed = 1;
        entry.icon = drive.type == DriveType::Removable ? kIconRemovable : kIconFixed;
        ++found_;
    }

    // C is kept for the system only when another drive can be offered in its place.
    const auto offered = std::count_if(table_.begin(), table_.end(),
                                       [](const auto& e) { return e.total >= kMinListedDriveMb; });
    for (int i = 0; i < kDriveTableSize; ++i) {
        RecordDriveEntry& entry = table_[static_cast<std::size_t>(i)];
        if (entry.total < kMinListedDriveMb) continue;
        RecordDriveRow row;
        row.item = i;
        row.percent = static_cast<int>(static_cast<std::uint64_t>(entry.used) * 100 / entry.total);
        if (offered > 1 && i == kDriveC) {
            row.enabled = false;
            entry.listed = 0;
        }
        rows_.push_back(row);
    }
    return found_;
}

std::string RecordDriveModel::CellText(int row, int column) const {
    if (row < 0 || row >= RowCount()) return {};
    const RecordDriveRow& r = rows_[static_cast<std::size_t>(row)];
    const RecordDriveEntry& entry = table_[static_cast<std::size_t>(r.item)];
    switch (column) {
        case 0:
            return std::to_string(row + 1);
        case 1:
            return entry.name.substr(0, 1);
        case 2:
            return entry.label;
        case 3:
            return FormatDriveSize(entry.total);
        case 4:
            return FormatDriveSize(entry.used);
        case 5:
            return FormatDriveSize(entry.free);
        case 6:
            return std::to_string(r.percent) + "%";
        default:
            return {};
    }
}

bool RecordDriveModel::SetChecked(int row, bool checked) {
    if (row < 0 || row >= RowCount()) return false;
    RecordDriveRow& r = rows_[static_cast<std::size_t>(row)];
    if (!r.enabled) return false;
    r.checked = checked;
    return true;
}

RecordDriveModel::OkResult RecordDriveModel::Ok() {
    if (rows_.empty()) return OkResult::NoRows;
    bool any = false;
    for (const RecordDriveRow& r : rows_) {
        if (!r.checked) continue;
        table_[static_cast<std::size_t>(r.item)].selected = 1;
        any = true;
    }
    return any ? OkResult::Accepted : OkResult::NothingChecked;
}

int RecordDriveModel::ChooseWithoutAsking() {
    int checked = 0;
    for (int r = 0; r < RowCount(); ++r) {
        const RecordDriveRow& row = rows_[static_cast<std::size_t>(r)];
        if (row.enabled && table_[static_cast<std::size_t>(row.item)].type == DriveType::Fixed &&
            SetChecked(r, true))
            ++checked;
    }
    if (checked == 0) {
        // Only removable drives beside C: C is the one fixed drive, so it records.
        for (RecordDriveRow& row : rows_) {
            RecordDriveEntry& entry = table_[static_cast<std::size_t>(row.item)];
            if (row.item != kDriveC || entry.type != DriveType::Fixed) continue;
            row.enabled = true;
            row.checked = true;
            entry.listed = 1;
            ++checked;
        }
    }
    if (checked == 0 || Ok() != OkResult::Accepted) return 0;
    return checked;
}

}  // namespace zeb::ui
