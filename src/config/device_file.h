// device.xml: one "device" element per camera (found anywhere, "//device"), its
// values as child elements. A new entry is written with its twelve children in the
// order of DeviceEntry; the loader matches children by name, but a modification
// addresses them by their position after "ChNo", so writers keep that order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/config_file.h"

namespace zeb::config {

// The children of a device entry, in file order. A field is empty when the entry
// does not carry that child.
struct DeviceEntry {
    std::optional<int> chNo;  // "ChNo", decimal
    std::optional<std::string> camName;
    std::optional<std::string> camAddr;
    std::optional<std::string> camMacAddress;
    std::optional<int> camPort;  // "CamPort", decimal
    std::optional<std::string> camDesc;
    std::optional<std::string> camManufacture;
    std::optional<std::string> camModel;
    std::optional<std::string> camVideoType;
    std::optional<std::string> camProtocol;
    std::optional<std::string> userID;
    std::optional<std::string> userPW;
};

// What a modification found.
enum class DeviceEdit {
    kNoEntry,      // no entry of the channel: nothing changed
    kTooShort,     // the entry lacks one of the eleven children after "ChNo": nothing changed
    kWriteFailed,  // a child could not be written: the writes before it stay
    kDone,
};

class DeviceFile : public ConfigFile {
  public:
    // The values of every "device" element in document order, as the loader applies
    // them one after the other: each element starts an entry, and a "ChNo" child
    // starts a new one carrying it, so values after a "ChNo" belong to that channel
    // and values before any "ChNo" to the channel of the one before. A child whose
    // field the entry already holds starts a new entry without "ChNo", so every
    // child is applied in file order. Children of other names are skipped.
    std::vector<DeviceEntry> Read() const;

    // Appends a "device" element with the twelve children in file order (a field
    // not set as empty text) to the document element: false when a step fails,
    // and the new entry is then not in the document.
    bool Add(const DeviceEntry& entry);

    // The first entry whose first "ChNo" child holds chNo, by position after that
    // child (a field's position is its place in DeviceEntry, CamName = +1): writes
    // each set field of change but chNo to the child at its position, in file order,
    // stopping at the first that fails. When done, stored receives every child at
    // its position that carries its field's name (so +8 "CamVideoType" and +9
    // "CamProtocol" as the file holds them).
    DeviceEdit Modify(int chNo, const DeviceEntry& change, DeviceEntry& stored);

    // Moves credentials written into a camera address ("rtsp://user:pw@host/...")
    // into the entry's "UserID" and "UserPW" children (platform::MoveUrlCredentials;
    // a missing child is appended), in every "device" element. Returns how many
    // addresses changed; false in ok when a write failed.
    int MoveAddressCredentials(bool& ok);

    // Removes every entry whose first "ChNo" child holds chNo.
    void Delete(int chNo);
};

}  // namespace zeb::config
