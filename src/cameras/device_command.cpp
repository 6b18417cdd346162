// The device commands of the web interface ("act=Device"): parsing, the platform
// probe thread, and the device.xml / schedule.xml edits.
#include <cctype>
#include <chrono>
#include <cstdio>

#include "camera_sessions.h"
#include "config/command_fields.h"
#include "config/text_convert.h"
#include "platform/text_rules.h"

namespace zeb::cameras {

namespace {

constexpr std::size_t kMaxDecoded = 255;
constexpr char kNoMac[] = "00:00:00:00:00:00";
constexpr char kAllHours[] = "111111111111111111111111";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A full stream address: the camera is reached by it, not by a model's table.
bool IsStreamUrl(std::string_view address) {
    const auto startsWith = [address](std::string_view scheme) {
        if (address.size() <= scheme.size()) return false;
        for (std::size_t i = 0; i < scheme.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i]) return false;
        return true;
    };
    return startsWith("rtsp://") || startsWith("http://");
}

}  // namespace

std::string UrlDecodeText(std::string_view value) {
    std::string in(value.substr(0, std::min(value.size(), kMaxDecoded)));
    for (char& c : in)
        if (c == '+') c = '_';
    if (in.find('%') == std::string::npos) return in;
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.push_back(in[i]);
            continue;
        }
        const int hi = i + 1 < in.size() ? HexDigit(in[i + 1]) : -1;
        if (hi < 0) break;
        const int lo = i + 2 < in.size() ? HexDigit(in[i + 2]) : -1;
        const int byte = lo < 0 ? hi : hi * 16 + lo;
        if (byte == 0) break;  // the text ends at a NUL
        out.push_back(static_cast<char>(byte));
        i += std::min<std::size_t>(2, in.size() - 1 - i);
    }
    return Utf8ToAnsi(out);
}

std::string Utf8ToAnsi(std::string_view text) {
    return config::ToXmlText(text);
}

std::string CameraSessions::ProbeModel() const {
    std::lock_guard lock(probeLock_);
    return m_strProbeModel;
}

std::string CameraSessions::ProbeMac() const {
    std::lock_guard lock(probeLock_);
    return m_strProbeMac;
}

void CameraSessions::JoinProbe() {
    if (m_hProbeThread.joinable()) m_hProbeThread.join();
}

void CameraSessions::ProbeCameraThread(PendingDevice device) {
    const ProbeResult r =
        prober_.ProbeCameraPlatform(device.strCamAddr, device.nCamPort, device.strUserID,
                                    device.strUserPW, BasicAuthAllowed(device.nChNo));
    {
        std::lock_guard lock(probeLock_);
        // Whatever the prober, the stored model is a clean camera text.
        if (r.modelFound) m_strProbeModel = platform::CleanCameraText(r.model);
        m_strProbeMac = kNoMac;
    }
    probeOk_.store(r.status == 1 ? 1 : 0);
    while (probeWait_.load() != 0 && !stopping_.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void CameraSessions::ParseDeviceField(std::string_view key, std::string_view value, int& stop) {
    PendingDevice& p = m_Pending;
    if (key == "act") {
        if (value != "Device") stop = -103;
    } else if (key == "Mode") {
        p.nMode = config::DecimalValue(value);
    } else if (key == "ChNo") {
        p.nChNo = config::DecimalValue(value);
        if (p.nChNo > core::kChannelCount) stop = -108;
    } else if (key == "CamName") {
        p.strCamName = value;
        m_strWebCamName = UrlDecodeText(value);
    } else if (key == "CamAddr") {
        p.strCamAddr = value;
    } else if (key == "CamPort") {
        p.nCamPort = config::DecimalValue(value);
    } else if (key == "CamDesc") {
        p.strCamDesc = value;
        m_strWebCamDesc = UrlDecodeText(value);
    } else if (key == "CamManufacture") {
        p.strCamManufacture = value;
    } else if (key == "CamModel") {
        p.strCamModel = value;
    } else if (key == "StreamMethod") {
        p.strStreamMethod = value;
    } else if (key == "StreamCodec") {
        p.strStreamCodec = value;
    } else if (key == "UserID") {
        p.strUserID = value;
    } else if (key == "UserPW") {
        p.strUserPW = value;
    }
}

int CameraSessions::DeviceCommand(const std::string& text) {
    loop_.AssertOnLoopThread("DeviceCommand");
    for (const auto& field : config::SplitCommandFields(text)) {
        int stop = 0;
        ParseDeviceField(field.key, config::UpToSecondEquals(field.value), stop);
        if (stop != 0) return stop;
    }

    PendingDevice& p = m_Pending;
    // Credentials in the address are kept as UserID and UserPW, never in the address.
    if (p.nMode == 1 || p.nMode == 2)
        platform::MoveUrlCredentials(p.strCamAddr, p.strUserID, p.strUserPW);
    if (p.nMode != 3 && p.strCamName.empty()) {
        char name[64];
        std::snprintf(name, sizeof(name), "Not defined name [%d]", p.nChNo);
        p.strCamName = name;
        m_strWebCamName = name;
        Log(name);
    }

    int result = 0;
    if (p.nMode == 1 || p.nMode == 2) {
        // A probe of an earlier command that outlived its wait ends first, so it can
        // never report into this one.
        JoinProbe();
        bool ok = true;
        if (IsStreamUrl(p.strCamAddr)) {
            // Nothing need answer HTTP on the port of a stream address: no probe.
            std::lock_guard lock(probeLock_);
            m_strProbeModel = "unknown";
            m_strProbeMac = kNoMac;
        } else {
            probeOk_.store(0);
            probeWait_.store(1);
            m_hProbeThread = std::thread([this, device = p] { ProbeCameraThread(device); });
            Wait(2000);
            probeWait_.store(0);
            ok = probeOk_.load() == 1;
        }
        if (p.nMode == 1) {
            result = ok ? AddDeviceEntry() : -105;
        } else {
            result = ModifyDeviceEntry();
            if (!ok) result = -105;
        }
    } else if (p.nMode == 3) {
        result = DeleteDeviceEntry();
    }
    Wait(1500);
    status_.UpdateConnectedCount();
    return result;
}

int CameraSessions::AddDeviceEntry() {
    if (const int r = config_.LoadConfigDocuments(); r < 0) return r;
    PendingDevice& p = m_Pending;
    p.strCamName = m_strWebCamName;
    p.strCamMacAddress = ProbeMac();
    p.strCamDesc = m_strWebCamDesc;
    p.strCamManufacture = "ZEB";
    p.strCamModel = ProbeModel();
    if (p.strCamModel.empty()) p.strCamModel = "unknown";
    p.strStreamCodec = GetVideoTypeOfModel(p.strCamModel);
    p.strStreamMethod = GetProtocolOfModel(p.strCamModel);
    Log("Set " + p.strCamModel + " to Protocol " + p.strStreamMethod);

    const config::DeviceEntry device{
        p.nChNo,          p.strCamName,      p.strCamAddr,        p.strCamMacAddress,
        p.nCamPort,       p.strCamDesc,      p.strCamManufacture, p.strCamModel,
        p.strStreamCodec, p.strStreamMethod, p.strUserID,         p.strUserPW};
    if (!config_.DeviceDoc().Add(device)) return 0;
    Wait(100);

    config::ScheduleEntry schedule{p.nChNo, p.strCamName, {}};
    schedule.days.fill(kAllHours);
    if (!config_.ScheduleDoc().Add(schedule)) return 0;

    if (!Add_ZEBCamera_forNVR()) return 0;
    if (const int r = config_.SaveConfigDocuments(); r < 0) return r;
    return 101;
}

int CameraSessions::ModifyDeviceEntry() {
    if (const int r = config_.LoadConfigDocuments(); r < 0) return r;
    PendingDevice& p = m_Pending;
    config::DeviceEntry change;
    change.camName = m_strWebCamName;
    change.camAddr = p.strCamAddr;
    change.camPort = p.nCamPort;
    change.camDesc = m_strWebCamDesc;
    change.camModel = ProbeModel();
    change.userID = p.strUserID;
    change.userPW = p.strUserPW;
    config::DeviceEntry stored;
    const config::DeviceEdit edit = config_.DeviceDoc().Modify(p.nChNo, change, stored);
    if (edit == config::DeviceEdit::kTooShort) return 0;
    // The entry's values become the pending ones once its writing has begun.
    if (edit == config::DeviceEdit::kWriteFailed || edit == config::DeviceEdit::kDone) {
        p.strCamName = *change.camName;
        p.strCamDesc = *change.camDesc;
        p.strCamModel = *change.camModel;
    }
    if (edit == config::DeviceEdit::kWriteFailed) return 0;
    if (stored.camVideoType) p.strStreamCodec = *stored.camVideoType;
    if (stored.camProtocol) p.strStreamMethod = *stored.camProtocol;
    if (!config_.ScheduleDoc().RenameCamera(p.nChNo, p.strCamName)) return 0;
    if (!ReplaceCamera()) return 0;
    Wait(100);
    if (const int r = config_.SaveConfigDocuments(); r < 0) return r;
    return 102;
}

int CameraSessions::DeleteDeviceEntry() {
    if (const int r = config_.LoadConfigDocuments(); r < 0) return r;
    const int chNo = m_Pending.nChNo;
    config_.DeviceDoc().Delete(chNo);
    config_.ScheduleDoc().Delete(chNo);
    if (!Remove_ZEBCamera_forNVR()) return 0;
    if (const int r = config_.SaveConfigDocuments(); r < 0) return r;
    return 103;
}

}  // namespace zeb::cameras
