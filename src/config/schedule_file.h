// schedule.xml: one "schedule" element per channel (found anywhere, "//schedule")
// with the children ChNo, CamName and the seven day strings Sun..Sat, in that order.
// The day strings are found by position, not by name, so writers keep the order.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "config/config_file.h"

namespace zeb::config {

// A day string holds one character per hour 0..23.
inline constexpr std::size_t kScheduleDays = 7;

struct ScheduleEntry {
    int chNo = 0;
    std::string camName;
    std::array<std::string, kScheduleDays> days;  // Sunday..Saturday
};

class ScheduleFile : public ConfigFile {
  public:
    // The week plans in document order. An element with fewer than nine children
    // cannot be read by position and gives none; any other gives one entry per
    // "ChNo" child, with the day strings of the element's children at positions
    // 2..8 and the camera name of the child after that "ChNo".
    std::vector<ScheduleEntry> Entries() const;

    // Appends a "schedule" element ChNo, CamName, Sun..Sat to the document element:
    // false when a step fails, and the new entry is then not in the document.
    bool Add(const ScheduleEntry& entry);

    // In the first entry whose first "ChNo" child holds chNo, the child after its
    // first "ChNo" gets name. False only when that write fails.
    bool RenameCamera(int chNo, const std::string& name);

    // For the i-th element (from 0), every "ChNo" child that holds chNo, or i + 1
    // when chNo is 0, selects it: the seven children after the one that follows
    // that "ChNo" get the day strings; an empty string leaves its day as it is.
    void SetDays(int chNo, const std::array<std::string, kScheduleDays>& days);

    // Removes every entry whose first "ChNo" child holds chNo.
    void Delete(int chNo);
};

}  // namespace zeb::config
