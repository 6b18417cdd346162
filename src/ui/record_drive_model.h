// The Record Drive dialog without its window: the 26-entry drive table, the
// rows the dialog lists, the check boxes and the "Ok" rule. The Qt dialog and
// the headless view both work on it; the caller fills it from the drive layer
// and reads the table back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zeb::ui {

enum class DriveType { Other, Removable, Fixed };

// One logical drive as the drive layer reports it.
struct DriveInfo {
    char letter = 0;  // 'A'..'Z' (lower case is accepted)
    DriveType type = DriveType::Other;
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
    std::string label;
};

// One entry of the drive table, index 0..25 for A..Z. Sizes in MB.
struct RecordDriveEntry {
    std::string name;   // "C:"
    std::string label;  // at most 31 bytes
    int listed = 0;     // exists, removable or fixed, non-zero capacity
    std::uint32_t total = 0;
    std::uint32_t used = 0;
    std::uint32_t free = 0;
    int icon = 0;  // kIconFixed or kIconRemovable
    int selected = 0;
    DriveType type = DriveType::Other;
};

// A row of the list: the table entry it shows (the row's item data).
struct RecordDriveRow {
    int item = 0;
    bool enabled = true;
    bool checked = false;
    int percent = 0;  // used / total * 100, truncated
};

enum class ColumnAlign { Left, Right, Center };

struct RecordDriveColumn {
    const char* header;
    int width;
    ColumnAlign align;
};

inline constexpr int kDriveTableSize = 26;
inline constexpr int kRecordDriveColumnCount = 7;
inline constexpr std::uint32_t kMinListedDriveMb = 4096;
inline constexpr int kIconFixed = 0;
inline constexpr int kIconRemovable = 1;
inline constexpr const char* kRecordDriveTitle = "Record Drive";
inline constexpr const char* kSelectRecordStorage = "Please select record storage !!!";
// The background of the disabled C row (0xDFDFDF).
inline constexpr std::uint32_t kDisabledRowRgb = 0xDFDFDF;

extern const RecordDriveColumn kRecordDriveColumns[kRecordDriveColumnCount];

// " %d MB" up to 1024 MB, else " %2.2f GB".
std::string FormatDriveSize(std::uint32_t mb);

class RecordDriveModel {
  public:
    RecordDriveModel();

    // Builds the table and the rows from the drives; returns the number of drives found.
    int Fill(const std::vector<DriveInfo>& drives);

    const std::array<RecordDriveEntry, kDriveTableSize>& Table() const { return table_; }
    int DrivesFound() const { return found_; }
    int RowCount() const { return static_cast<int>(rows_.size()); }
    // The row r; r must be below RowCount().
    const RecordDriveRow& Row(int r) const { return rows_.at(static_cast<std::size_t>(r)); }
    // Texts of the columns 0..5 and the percentage text of column 6; "" out of range.
    std::string CellText(int row, int column) const;

    // false (and nothing changes) for a disabled or missing row.
    bool SetChecked(int row, bool checked);

    enum class OkResult { NoRows, NothingChecked, Accepted };
    // The "Ok" button: marks the checked rows' entries selected.
    OkResult Ok();

    // Without anyone to ask: checks the fixed drives the dialog offers (C alone
    // when it is the only fixed one listed), then "Ok". Returns the number selected.
    int ChooseWithoutAsking();

  private:
    std::array<RecordDriveEntry, kDriveTableSize> table_;
    std::vector<RecordDriveRow> rows_;
    int found_ = 0;
};

}  // namespace zeb::ui
