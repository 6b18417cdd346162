#include "recording/record_drive_choice.h"

#include <algorithm>
#include <cctype>

namespace zeb::recording {

namespace {

constexpr std::size_t kLabelBytes = 31;

std::uint32_t Megabytes(std::uint64_t bytes) {
    return static_cast<std::uint32_t>(bytes >> 20);
}

// At most kLabelBytes bytes, never cut inside a UTF-8 sequence.
std::string CutLabel(const std::string& label) {
    if (label.size() <= kLabelBytes) return label;
    std::size_t len = kLabelBytes;
    while (len > 0 && (static_cast<unsigned char>(label[len]) & 0xC0) == 0x80) --len;
    return label.substr(0, len);
}

char Upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool Offered(const platform::DriveInfo& d) {
    return Megabytes(d.totalBytes) >= kMinOfferedDriveMb;
}

struct Listing {
    std::vector<const platform::DriveInfo*> drives;  // listed, in letter order
    bool cGreyed = false;                            // C offered while another was found
};

Listing List(const std::vector<platform::DriveInfo>& present) {
    Listing l;
    for (const auto& d : present) {
        const char letter = Upper(d.letter);
        if (letter < 'B' || letter > 'Z' || Megabytes(d.totalBytes) == 0) continue;
        l.drives.push_back(&d);
    }
    std::sort(l.drives.begin(), l.drives.end(),
              [](auto* a, auto* b) { return Upper(a->letter) < Upper(b->letter); });
    if (l.drives.size() > 1) {
        l.cGreyed = std::any_of(l.drives.begin(), l.drives.end(),
                                [](auto* d) { return Upper(d->letter) == 'C' && Offered(*d); });
    }
    return l;
}

StorageDrive Entry(const platform::DriveInfo& d, bool selected) {
    return StorageDrive{Upper(d.letter), selected, Megabytes(d.freeBytes), CutLabel(d.label)};
}

}  // namespace

bool ChooseRecordDrivesWithoutAsking(const std::vector<platform::DriveInfo>& present,
                                     std::vector<StorageDrive>& out) {
    const Listing l = List(present);
    auto selectable = [&](const platform::DriveInfo& d) {
        return d.type == platform::DriveType::Fixed && Offered(d);
    };
    bool other = false;
    for (auto* d : l.drives) other |= Upper(d->letter) != 'C' && selectable(*d);

    out.clear();
    bool any = false;
    for (auto* d : l.drives) {
        const bool isC = Upper(d->letter) == 'C';
        // C stays in the file only when it is the one drive to record on.
        if (isC && l.cGreyed && other) continue;
        const bool selected = selectable(*d) && (!isC || !other);
        any |= selected;
        out.push_back(Entry(*d, selected));
    }
    return any;
}

std::string SelectedLetters(const std::vector<StorageDrive>& drives) {
    std::string letters;
    for (const auto& d : drives)
        if (d.selected) letters += d.letter;
    return letters;
}

}  // namespace zeb::recording
