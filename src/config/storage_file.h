// storage.xml: one "storage" element per drive (found anywhere, "//storage") with
// the children DrvName, DrvEn, DrvRes and DrvDesc, in that order. Readers match the
// children by name; the storage command addresses the first two by position, so
// writers keep the order. A new file is written as text (StorageXmlText).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_file.h"

namespace zeb::config {

// One drive entry of a new storage.xml, as the Record Drive dialog leaves it.
struct StorageDrive {
    char letter = 0;
    bool selected = false;     // DrvEn
    std::uint32_t freeMb = 0;  // DrvRes is derived from it
    std::string label;
};

// A drive entry written through the document.
struct StorageEntry {
    char letter = 0;           // DrvName
    bool enabled = false;      // DrvEn "1" / "0"
    std::uint64_t freeGb = 0;  // DrvRes
    std::string label;         // DrvDesc, as it stands
};

class StorageFile : public ConfigFile {
  public:
    // Number of "storage" elements.
    std::size_t EntryCount() const;
    // Whether some entry has a "DrvEn" child whose text is "1".
    bool AnyDriveEnabled() const;
    // The enabled drive letters in document order: within each entry, every "DrvEn"
    // child "1" adds the letter of the "DrvName" before it. Names that are not one
    // letter A..Z are skipped.
    std::string EnabledDriveLetters() const;

    // Removes every entry.
    void RemoveAll();
    // Appends a "storage" element to the document element, then its four children:
    // false when a step fails (what was appended stays).
    bool Append(const StorageEntry& entry);

    // The i-th entry (from 0) gets names[i] as the text of its first child and
    // enables[i] as that of its second, each where the text reaches that far;
    // entries beyond stay as they are. Returns the first child's text of every entry
    // whose enable character is '1', in order.
    std::vector<std::string> SetDrives(std::string_view names, std::string_view enables);
    // Whether SetDrives(names, enables) would leave every text as it stands.
    bool DrivesMatch(std::string_view names, std::string_view enables) const;
};

// A volume label in the equals-hex form of a new storage.xml: "=" as "=3D",
// other characters below 0x80 as themselves (the XML markup characters & < >
// escaped, controls as "=%02X"), every other character as its UTF-8 bytes, each
// "=%02X". Bytes that are not UTF-8 stand for U+FFFD.
std::string EncodeEqualsHex(std::string_view label);

// The text of a new storage.xml, lines ending in CR LF.
std::string StorageXmlText(const std::vector<StorageDrive>& drives);

}  // namespace zeb::config
