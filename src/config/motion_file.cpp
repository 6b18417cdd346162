#include "config/motion_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "config/xml_document.h"
#include "config/xml_entries.h"
#include "core/channel.h"

namespace zeb::config {
namespace {

// 36 hex digits, blanks and commas aside.
bool ParseMask(const std::string& text, WORD (&mask)[NETSDK_MOTION_GRID_ROWS]) {
    std::string digits;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits += c;
    }
    if (digits.size() != 4 * NETSDK_MOTION_GRID_ROWS) return false;
    for (int row = 0; row < NETSDK_MOTION_GRID_ROWS; ++row) {
        unsigned value = 0;
        std::from_chars(digits.data() + 4 * row, digits.data() + 4 * row + 4, value, 16);
        mask[row] = static_cast<WORD>(value);
    }
    return true;
}

class EntryReader {
  public:
    EntryReader(MotionEntry& entry, std::vector<std::string>& problems)
        : entry_(entry), problems_(problems) {}

    // A number of the entry: clamped to lo..hi, left as it is when not a number.
    void Number(const char* name, const std::string& text, int lo, int hi, int& value) {
        int parsed = 0;
        if (!ParseWholeInt(text, parsed)) {
            Problem(std::string(name) + " is not a number; left out.");
            return;
        }
        value = std::clamp(parsed, lo, hi);
        if (value != parsed)
            Problem(std::string(name) + " " + std::to_string(parsed) + " out of " +
                    std::to_string(lo) + ".." + std::to_string(hi) + "; " + std::to_string(value) +
                    " used.");
    }
    void Mask(const std::string& text) {
        WORD mask[NETSDK_MOTION_GRID_ROWS] = {};
        if (!ParseMask(text, mask)) {
            Problem("Mask is not 9 rows of 4 hex digits; no cell ignored.");
            std::fill(std::begin(entry_.settings.wMask), std::end(entry_.settings.wMask), 0);
            return;
        }
        std::copy(std::begin(mask), std::end(mask), std::begin(entry_.settings.wMask));
    }
    void Problem(const std::string& what) {
        problems_.push_back("motion.xml: ChNo " + std::to_string(entry_.chNo) + ": " + what);
    }

  private:
    MotionEntry& entry_;
    std::vector<std::string>& problems_;
};

}  // namespace

std::vector<MotionEntry> MotionFile::Entries(std::vector<std::string>& problems) const {
    std::vector<MotionEntry> entries;
    for (const XmlNode& camera : Doc().selectNodes("//camera")) {
        MotionEntry entry;
        std::string chNo;
        for (const XmlNode& child : camera.childNodes())
            if (child.baseName() == "ChNo") chNo = child.text();
        if (!ParseWholeInt(chNo, entry.chNo) || entry.chNo < 1 ||
            entry.chNo > core::kChannelCount) {
            problems.push_back("motion.xml: an entry without a ChNo of 1.." +
                               std::to_string(core::kChannelCount) + " skipped.");
            continue;
        }
        EntryReader read(entry, problems);
        NETSDK_MOTION_SETTINGS& s = entry.settings;
        for (const XmlNode& child : camera.childNodes()) {
            const std::string name = child.baseName();
            if (name == "Enabled") {
                int enabled = s.bEnabled;
                read.Number("Enabled", child.text(), 0, 1, enabled);
                s.bEnabled = enabled;
            } else if (name == "Sensitivity") {
                read.Number("Sensitivity", child.text(), NETSDK_MOTION_SENSITIVITY_MIN,
                            NETSDK_MOTION_SENSITIVITY_MAX, s.nSensitivity);
            } else if (name == "MinDurationMs") {
                read.Number("MinDurationMs", child.text(), 0, NETSDK_MOTION_MIN_DURATION_MAX_MS,
                            s.nMinDurationMs);
            } else if (name == "Mask") {
                read.Mask(child.text());
            }
        }
        // The last entry of a channel counts.
        std::erase_if(entries, [&](const MotionEntry& e) { return e.chNo == entry.chNo; });
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace zeb::config
