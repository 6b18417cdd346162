#include "webserver/command_text.h"

#include <charconv>
#include <cstdio>

#include "platform/text_rules.h"

namespace zeb::web {
namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends "&key=value" to a command text being built.
class Builder {
  public:
    explicit Builder(const char* act) : text_(std::string("act=") + act) {}

    void Int(const char* key, int value) { Raw(key, std::to_string(value)); }
    void Plain(const char* key, const std::string& value) {
        if (!error_.empty()) return;
        error_ = CheckPlainValue(key, value);
        if (error_.empty()) Raw(key, value);
    }
    void Encoded(const char* key, const std::string& value) {
        if (!error_.empty()) return;
        std::string encoded = PercentEncode(value);
        if (encoded.size() > kMaxFieldBytes) {
            error_ = std::string(key) + " is too long (at most " + std::to_string(kMaxFieldBytes) +
                     " bytes once encoded).";
            return;
        }
        Raw(key, encoded);
    }
    void Fail(std::string error) {
        if (error_.empty()) error_ = std::move(error);
    }
    CommandText Done() const {
        if (!error_.empty()) return {{}, error_};
        return {text_, {}};
    }

  private:
    void Raw(const char* key, const std::string& value) {
        text_ += '&';
        text_ += key;
        text_ += '=';
        text_ += value;
    }
    std::string text_;
    std::string error_;
};

std::string RangeError(const char* what, int min, int max) {
    return std::string(what) + " must be between " + std::to_string(min) + " and " +
           std::to_string(max) + ".";
}

bool IsSwitch(int value) {
    return value == 0 || value == 1;
}

bool IsDayPlan(const std::string& day) {
    if (day.empty()) return true;
    if (day.size() != 24) return false;
    for (char c : day)
        if (c != '0' && c != '1' && c != '2') return false;
    return true;
}

// Answers shared by every handler that reloads and saves the configuration files.
const char* ConfigFileMeaning(std::intptr_t answer) {
    switch (answer) {
        case -104:
            return "The recorder could not read device.xml; nothing was changed.";
        case -403:
            return "The recorder could not read a configuration file; nothing was changed.";
        case -106:
            return "The recorder could not save device.xml.";
        case -107:
            return "The recorder saved device.xml but could not re-indent it.";
        case -404:
            return "The recorder could not save schedule.xml.";
        case -408:
            return "The recorder saved schedule.xml but could not re-indent it.";
        case -203:
            return "The recorder could not save storage.xml.";
        case -205:
            return "The recorder saved storage.xml but could not re-indent it.";
        case -504:
            return "The recorder could not save system.xml.";
        case -506:
            return "The recorder saved system.xml but could not re-indent it.";
        default:
            return nullptr;
    }
}

const char* CommandMeaning(Command command, std::intptr_t answer) {
    switch (command) {
        case Command::Device:
            switch (answer) {
                case 101:
                    return "Camera added and saved.";
                case 102:
                    return "Camera changed and saved.";
                case 103:
                    return "Camera removed and saved.";
                case 0:
                    return "Nothing was done: the mode was not add, change or remove, or the "
                           "recording store "
                           "refused to close the channel.";
                case -103:
                    return "The recorder did not take the text as a camera command.";
                case -105:
                    return "The camera did not answer within 2 seconds (an add changed nothing; a "
                           "change was "
                           "saved all the same).";
                case -108:
                    return "The channel number is above 32.";
                default:
                    return nullptr;
            }
        case Command::Storage:
            switch (answer) {
                case 201:
                    return "Drive settings saved; recording restarts on the enabled drives.";
                case 0:
                    return "The recorder refused the drive command.";
                default:
                    return nullptr;
            }
        case Command::Schedule:
            switch (answer) {
                case 401:
                    return "Schedule saved and applied.";
                case -406:
                    return "Schedule saved; it takes effect at the next full hour.";
                case -402:
                    return "The recorder did not take the text as a schedule command.";
                case -403:
                    return "The recorder could not read schedule.xml or system.xml; nothing was "
                           "changed.";
                case -404:
                    return "The recorder could not save schedule.xml or system.xml.";
                case 0:
                    return "Schedule saved, but a file could not be re-indented.";
                default:
                    return nullptr;
            }
        case Command::System:
            switch (answer) {
                case 501:
                    return "System settings saved.";
                case -502:
                    return "The recorder did not take the text as a system command.";
                default:
                    if (answer < 0 && !ConfigFileMeaning(answer))
                        return "The dynamic-DNS registration failed; the settings were not saved.";
                    return nullptr;
            }
        case Command::SearchDevice:
            switch (answer) {
                case 1001:
                    return "Camera search started; results appear as cameras answer.";
                case -1005:
                    return "The recorder has no device finder; no search was started.";
                default:
                    return nullptr;
            }
        case Command::Restore:
            switch (answer) {
                case 601:
                    return "Configuration restored; the recorder restarts now.";
                case -603:
                    return "The backup was refused (a file does not load or holds an invalid "
                           "value); the configuration is unchanged.";
                case 0:
                    return "The recorder does not support restore from the web interface.";
                default:
                    return nullptr;
            }
        case Command::Status:
            switch (answer) {
                case 701:
                    return "Status written.";
                case 0:
                    return "The recorder gives no live status.";
                default:
                    return nullptr;
            }
    }
    return nullptr;
}

}  // namespace

const char* CommandName(Command command) {
    switch (command) {
        case Command::Device:
            return "Device";
        case Command::Storage:
            return "Storage";
        case Command::Schedule:
            return "Schedule";
        case Command::System:
            return "System";
        case Command::Restore:
            return "Restore";
        case Command::Status:
            return "Status";
        case Command::SearchDevice:
            return "SearchDevice";
    }
    return "";
}

std::string PercentEncode(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (unsigned char c : value) {
        if (IsUnreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string PercentDecode(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size() && HexValue(value[i + 1]) >= 0 &&
            HexValue(value[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(value[i + 1]) * 16 + HexValue(value[i + 2]));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

std::string CheckPlainValue(const std::string& label, const std::string& value) {
    if (value.size() > kMaxFieldBytes)
        return label + " is too long (at most " + std::to_string(kMaxFieldBytes) + " bytes).";
    for (unsigned char c : value) {
        if (c == '&' || c == '=') return label + " may not contain \"&\" or \"=\".";
        if (c < 0x20 || c == 0x7F) return label + " may not contain control characters.";
    }
    return {};
}

std::optional<int> ParseInt(const std::string& text, int min, int max) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
        return std::nullopt;
    return value;
}

CommandText BuildDeviceCommand(const DeviceFields& f) {
    Builder b("Device");
    if (f.mode < 1 || f.mode > 3) b.Fail("Mode must be 1 (add), 2 (change) or 3 (remove).");
    if (f.chNo < 1 || f.chNo > 32) b.Fail(RangeError("The channel number", 1, 32));
    b.Int("Mode", f.mode);
    b.Int("ChNo", f.chNo);
    if (f.mode == 3) return b.Done();
    if (f.camPort < 1 || f.camPort > 65535) b.Fail(RangeError("The camera port", 1, 65535));
    if (f.camAddr.empty()) b.Fail("The camera address is required.");
    // Every key is sent: the recorder keeps a missing key's value from the last command.
    b.Encoded("CamName", f.camName);
    b.Plain("CamAddr", f.camAddr);
    b.Int("CamPort", f.camPort);
    b.Encoded("CamDesc", f.camDesc);
    b.Plain("CamManufacture", f.camManufacture);
    b.Plain("CamModel", f.camModel);
    b.Plain("StreamMethod", f.streamMethod);
    b.Plain("StreamCodec", f.streamCodec);
    b.Plain("UserID", f.userID);
    b.Plain("UserPW", f.userPW);
    return b.Done();
}

CommandText BuildStorageCommand(const StorageFields& f) {
    Builder b("Storage");
    if (f.drvName.empty() || f.drvName.size() > 26 || f.drvName.size() != f.drvEn.size())
        b.Fail("Every drive needs one letter and one enable flag.");
    for (char c : f.drvName)
        if (c < 'A' || c > 'Z') b.Fail("Drive names are single letters A to Z.");
    for (char c : f.drvEn)
        if (c != '0' && c != '1') b.Fail("Drive enable flags are 0 or 1.");
    if (!IsSwitch(f.diskRecyleEn)) b.Fail("Drive recycling is 0 or 1.");
    b.Plain("DrvName", f.drvName);
    b.Plain("DrvEn", f.drvEn);
    b.Int("DiskRecyleEn", f.diskRecyleEn);
    return b.Done();
}

CommandText BuildScheduleCommand(const ScheduleFields& f) {
    Builder b("Schedule");
    if (f.chNo < 0 || f.chNo > 32) b.Fail(RangeError("The channel number", 0, 32));
    b.Int("ChNo", f.chNo);
    // All seven days are sent: the recorder applies a missing day's text from the last command.
    for (int d = 0; d < 7; ++d) {
        if (!IsDayPlan(f.days[d])) b.Fail("A day plan is 24 characters of 0, 1 or 2.");
        b.Plain(kDayKeys[d], f.days[d]);
    }
    if (f.withEventTimes) {
        if (!IsSwitch(f.preEn) || !IsSwitch(f.postEn))
            b.Fail("Pre- and post-event switches are 0 or 1.");
        if (f.preValue < 0 || f.preValue > 3600 || f.postValue < 0 || f.postValue > 3600)
            b.Fail(RangeError("Pre- and post-event times (seconds)", 0, 3600));
        b.Int("PreEn", f.preEn);
        b.Int("PreValue", f.preValue);
        b.Int("PostEn", f.postEn);
        b.Int("PostValue", f.postValue);
    }
    return b.Done();
}

CommandText BuildSystemCommand(const SystemFields& f) {
    Builder b("System");
    if (f.webPort < 1 || f.webPort > 65535) b.Fail(RangeError("The web port", 1, 65535));
    if (f.remotePort < 1 || f.remotePort > 65535) b.Fail(RangeError("The remote port", 1, 65535));
    if (!IsSwitch(f.ddnsEn)) b.Fail("Dynamic DNS is 0 (off) or 1 (on).");
    if (!platform::IsHostLabelText(f.ddnsName))
        b.Fail("The host name may hold only letters, digits and \"-\".");
    if (f.ddnsName.size() > platform::kMaxHostLabel)
        b.Fail("The host name is at most 63 characters.");
    b.Int("WebPort", f.webPort);
    b.Int("RemotePort", f.remotePort);
    b.Int("DDNSEn", f.ddnsEn);
    b.Plain("DDNSName", f.ddnsName);
    b.Plain("DDNSID", f.ddnsID);
    b.Plain("DDNSPW", f.ddnsPW);
    return b.Done();
}

CommandText BuildSearchCommand() {
    return Builder("SearchDevice").Done();
}

CommandText BuildRestoreCommand(const std::string& folder) {
    Builder b("Restore");
    if (folder.empty() || folder[0] != '/') b.Fail("The restore folder must be an absolute path.");
    // Not through Encoded: a folder path may be longer than a name field.
    CommandText out = b.Done();
    if (out.ok()) out.text += "&Folder=" + PercentEncode(folder);
    return out;
}

CommandText BuildStatusCommand() {
    return Builder("Status").Done();
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool IsPasswordField(const std::string& name) {
    return name == "UserPW" || name == "DDNSPW";
}

std::string MaskSecrets(const std::string& text) {
    std::string out;
    for (const std::string& field : Split(text, '&')) {
        std::size_t eq = field.find('=');
        if (!out.empty()) out += '&';
        out += eq != std::string::npos && IsPasswordField(field.substr(0, eq))
                   ? field.substr(0, eq) + "=***"
                   : field;
    }
    return platform::RedactUrl(out);
}

std::string AnswerMeaning(Command command, std::intptr_t answer) {
    if (const char* m = CommandMeaning(command, answer)) return m;
    if (const char* m = ConfigFileMeaning(answer)) return m;
    if (answer == 0) return "The recorder did not recognise the command.";
    char buf[96];
    std::snprintf(buf, sizeof buf, "The recorder answered with the unexpected code %ld.",
                  static_cast<long>(answer));
    return buf;
}

bool AnswerIsSuccess(Command command, std::intptr_t answer) {
    switch (command) {
        case Command::Device:
            return answer >= 101 && answer <= 103;
        case Command::Schedule:
            return answer == 401 || answer == -406;
        default:
            return answer == static_cast<std::intptr_t>(command);
    }
}

}  // namespace zeb::web
