// Which drives a new storage.xml lists and which of them record: the Record Drive
// dialog's decision. Without anyone to ask, ChooseRecordDrivesWithoutAsking makes
// it the way the dialog would be answered; a desktop face replaces it with the
// dialog itself through RecordDriveChooser.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/drives.h"

namespace zeb::recording {

// One drive entry of a new storage.xml.
struct StorageDrive {
    char letter = 0;
    bool selected = false;     // DrvEn
    std::uint32_t freeMb = 0;  // free space in MB (DrvRes is derived from it)
    std::string label;         // at most 31 bytes
};

// Drives below this size are counted and written, but never offered.
inline constexpr std::uint32_t kMinOfferedDriveMb = 4096;

// Asks which drives to record on. present: the drives of the machine in letter
// order. Fills out with the entries to write; false when the choice was cancelled.
using RecordDriveChooser = std::function<bool(const std::vector<platform::DriveInfo>& present,
                                              std::vector<StorageDrive>& out)>;

// The dialog's table (every drive but A with a non-zero capacity, in letter
// order; C left out when it is offered and another drive was found) with the
// fixed drives it offers (4 GB or more) selected: C not among them when another
// is offered, C alone (and then listed) when it is the only one. False when no
// fixed drive is offered at all.
bool ChooseRecordDrivesWithoutAsking(const std::vector<platform::DriveInfo>& present,
                                     std::vector<StorageDrive>& out);

// The letters of the selected entries run together ("D", "DE").
std::string SelectedLetters(const std::vector<StorageDrive>& drives);

}  // namespace zeb::recording
