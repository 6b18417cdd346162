#include "config/schedule_file.h"

#include "config/text_convert.h"
#include "config/xml_entries.h"

namespace zeb::config {

namespace {

constexpr const char* kDayNames[kScheduleDays] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// ChNo, CamName, then the seven days.
constexpr std::size_t kFirstDay = 2;
constexpr std::size_t kEntryChildren = kFirstDay + kScheduleDays;

}  // namespace

std::vector<ScheduleEntry> ScheduleFile::Entries() const {
    std::vector<ScheduleEntry> entries;
    for (const XmlNode& schedule : Doc().selectNodes("//schedule")) {
        const XmlNodeList children = schedule.childNodes();
        if (children.length() < kEntryChildren) continue;
        for (std::size_t k = 0; k < children.length(); ++k) {
            if (children.item(k).baseName() != "ChNo") continue;
            ScheduleEntry& e = entries.emplace_back();
            e.chNo = DecimalValue(children.item(k).text());
            e.camName = children.item(k + 1).text();
            for (std::size_t d = 0; d < kScheduleDays; ++d)
                e.days[d] = children.item(kFirstDay + d).text();
        }
    }
    return entries;
}

bool ScheduleFile::Add(const ScheduleEntry& entry) {
    XmlNode root = Doc().documentElement();
    XmlNode schedule = Doc().createElement("schedule");
    if (!root || !schedule ||
        !AppendTextChild(Doc(), schedule, "ChNo", std::to_string(entry.chNo)) ||
        !AppendTextChild(Doc(), schedule, "CamName", entry.camName))
        return false;
    for (std::size_t d = 0; d < kScheduleDays; ++d)
        if (!AppendTextChild(Doc(), schedule, kDayNames[d], entry.days[d])) return false;
    return root.appendChild(schedule);
}

bool ScheduleFile::RenameCamera(int chNo, const std::string& name) {
    for (const XmlNode& schedule : Doc().selectNodes("//schedule")) {
        if (!HasChannel(schedule, chNo)) continue;
        const XmlNodeList children = schedule.childNodes();
        for (std::size_t k = 0; k + 1 < children.length(); ++k) {
            if (children.item(k).baseName() != "ChNo") continue;
            return children.item(k + 1).setText(name);
        }
        return true;
    }
    return true;
}

void ScheduleFile::SetDays(int chNo, const std::array<std::string, kScheduleDays>& days) {
    std::size_t index = 0;
    for (const XmlNode& schedule : Doc().selectNodes("//schedule")) {
        const XmlNodeList children = schedule.childNodes();
        for (std::size_t k = 0; k < children.length(); ++k) {
            if (children.item(k).baseName() != "ChNo") continue;
            const int value = DecimalValue(children.item(k).text());
            const bool selected =
                (chNo == 0 && value == static_cast<int>(index) + 1) || value == chNo;
            if (!selected) continue;
            for (std::size_t d = 0; d < kScheduleDays; ++d)
                if (!days[d].empty()) children.item(k + kFirstDay + d).setText(days[d]);
        }
        ++index;
    }
}

void ScheduleFile::Delete(int chNo) {
    RemoveChannelEntries(Doc(), "//schedule", chNo);
}

}  // namespace zeb::config
