// The command texts the web server sends to the recorder, built from the values
// the browser sent, and the readable meaning of each answer.
//
// Field values travel in two forms. The camera name and description are
// %-encoded (every byte outside A-Z a-z 0-9 - . _ ~ as %XX), which the
// recorder decodes. Every other value is taken by the recorder as it stands and
// ends at "&" or "=", so such values are refused when they hold "&", "=" or a
// control character instead of being silently cut.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zeb::web {

// Command codes (sent as the copy-data code; the recorder also recognises the text).
enum class Command : std::uintptr_t {
    Device = 101,
    Storage = 201,
    Schedule = 401,
    System = 501,
    Restore = 601,
    Status = 701,
    SearchDevice = 1001,
};

const char* CommandName(Command command);

// A built command, or the reason it could not be built (text empty then).
struct CommandText {
    std::string text;
    std::string error;
    bool ok() const { return error.empty(); }
};

// Largest value carried in one field (bytes, after encoding).
inline constexpr std::size_t kMaxFieldBytes = 255;

// %-encodes every byte outside the unreserved set.
std::string PercentEncode(const std::string& value);
// Decodes %XX sequences; a malformed escape is copied as it stands.
std::string PercentDecode(const std::string& value);
// Empty when the value can travel unencoded; otherwise why not.
std::string CheckPlainValue(const std::string& label, const std::string& value);

struct DeviceFields {
    int mode = 0;  // 1 add, 2 change, 3 remove
    int chNo = 0;
    std::string camName, camAddr, camDesc, camManufacture, camModel, streamMethod, streamCodec;
    int camPort = 0;
    std::string userID, userPW;
};

struct StorageFields {
    std::string drvName;  // one letter per drive, in storage.xml order
    std::string drvEn;    // "0"/"1" per drive
    int diskRecyleEn = 0;
};

// Form and command keys of the seven day plans, Sunday first.
inline constexpr const char* kDayKeys[7] = {"W1", "W2", "W3", "W4", "W5", "W6", "W7"};

struct ScheduleFields {
    int chNo = 0;  // 0: every channel
    // Sunday..Saturday, 24 characters each: "1" continuous, "2" event, "0" off; empty keeps the
    // day.
    std::array<std::string, 7> days;
    bool withEventTimes = false;
    int preEn = 0, preValue = 0, postEn = 0, postValue = 0;
};

struct SystemFields {
    int webPort = 0, remotePort = 0, ddnsEn = 0;
    std::string ddnsName, ddnsID, ddnsPW;
};

CommandText BuildDeviceCommand(const DeviceFields& f);
CommandText BuildStorageCommand(const StorageFields& f);
CommandText BuildScheduleCommand(const ScheduleFields& f);
CommandText BuildSystemCommand(const SystemFields& f);
CommandText BuildSearchCommand();
// folder: absolute path of the folder holding the files to restore.
CommandText BuildRestoreCommand(const std::string& folder);
CommandText BuildStatusCommand();

// The command text with the values of password fields and the user information of
// every URL (a camera address) replaced by "***", for logs.
std::string MaskSecrets(const std::string& text);

// The readable meaning of the recorder's answer to a command.
std::string AnswerMeaning(Command command, std::intptr_t answer);
// True when the answer reports that the change was carried out.
bool AnswerIsSuccess(Command command, std::intptr_t answer);

// The parts of text between separators (n separators give n + 1 parts).
std::vector<std::string> Split(const std::string& text, char separator);

// Fields holding a stored password (command keys and XML element names alike).
bool IsPasswordField(const std::string& name);

// Strict decimal parse of a form value: nullopt unless the whole text is an integer in range.
std::optional<int> ParseInt(const std::string& text, int min, int max);

}  // namespace zeb::web
