// The device commands of the web interface ("act=Device"): parsing, the platform
// probe thread, and the device.xml / schedule.xml edits.
#include <chrono>
#include <cstdio>

#include "camera_sessions.h"
#include "config/command_fields.h"
#include "config/text_convert.h"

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

// The first child named name, or none.
config::XmlNode ChildNamed(const config::XmlNode& parent, std::string_view name) {
    for (const config::XmlNode& child : parent.childNodes())
        if (child.baseName() == name) return child;
    return {};
}

bool HasChannel(const config::XmlNode& entry, int chNo) {
    const config::XmlNode ch = ChildNamed(entry, "ChNo");
    return ch && config::DecimalValue(ch.text()) == chNo;
}

// Appends <name>text</name> to parent.
bool AppendText(config::XmlDocument& doc, config::XmlNode parent, std::string_view name,
                std::string_view text) {
    config::XmlNode e = doc.createElement(name);
    return e && e.setText(text) && parent.appendChild(e);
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
    const ProbeResult r = prober_.ProbeCameraPlatform(device.strCamAddr, device.nCamPort,
                                                      device.strUserID, device.strUserPW);
    {
        std::lock_guard lock(probeLock_);
        if (r.modelFound) m_strProbeModel = r.model;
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
        probeOk_.store(0);
        probeWait_.store(1);
        m_hProbeThread = std::thread([this, device = p] { ProbeCameraThread(device); });
        Wait(2000);
        probeWait_.store(0);
        const bool ok = probeOk_.load() == 1;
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
    config::XmlDocument& devices = *config_.m_pDeviceDoc;
    config::XmlNode root = devices.documentElement();
    config::XmlNode entry = devices.createElement("device");
    if (!root || !entry) return 0;

    p.strCamName = m_strWebCamName;
    p.strCamMacAddress = ProbeMac();
    p.strCamDesc = m_strWebCamDesc;
    p.strCamManufacture = "ZEB";
    p.strCamModel = ProbeModel();
    if (p.strCamModel.empty()) p.strCamModel = "unknown";
    p.strStreamCodec = GetVideoTypeOfModel(p.strCamModel);
    p.strStreamMethod = GetProtocolOfModel(p.strCamModel);
    Log("Set " + p.strCamModel + " to Protocol " + p.strStreamMethod);

    const std::pair<const char*, std::string> children[] = {
        {"ChNo", std::to_string(p.nChNo)},
        {"CamName", p.strCamName},
        {"CamAddr", p.strCamAddr},
        {"CamMacAddress", p.strCamMacAddress},
        {"CamPort", std::to_string(p.nCamPort)},
        {"CamDesc", p.strCamDesc},
        {"CamManufacture", p.strCamManufacture},
        {"CamModel", p.strCamModel},
        {"CamVideoType", p.strStreamCodec},
        {"CamProtocol", p.strStreamMethod},
        {"UserID", p.strUserID},
        {"UserPW", p.strUserPW},
    };
    for (const auto& [name, value] : children)
        if (!AppendText(devices, entry, name, value)) return 0;
    if (!root.appendChild(entry)) return 0;
    Wait(100);

    config::XmlDocument& schedules = *config_.m_pScheduleDoc;
    config::XmlNode sroot = schedules.documentElement();
    config::XmlNode sched = schedules.createElement("schedule");
    if (!sroot || !sched || !AppendText(schedules, sched, "ChNo", std::to_string(p.nChNo)) ||
        !AppendText(schedules, sched, "CamName", p.strCamName))
        return 0;
    for (const char* day : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"})
        if (!AppendText(schedules, sched, day, kAllHours)) return 0;
    if (!sroot.appendChild(sched)) return 0;

    if (!Add_ZEBCamera_forNVR()) return 0;
    if (const int r = config_.SaveConfigDocuments(); r < 0) return r;
    return 101;
}

int CameraSessions::ModifyDeviceEntry() {
    if (const int r = config_.LoadConfigDocuments(); r < 0) return r;
    PendingDevice& p = m_Pending;
    for (const config::XmlNode& device : config_.m_pDeviceDoc->selectNodes("//device")) {
        const config::XmlNodeList children = device.childNodes();
        std::size_t at = 0;
        while (at < children.length() && children.item(at).baseName() != "ChNo") ++at;
        if (at == children.length() || config::DecimalValue(children.item(at).text()) != p.nChNo)
            continue;
        // The entry is addressed by position after "ChNo": all eleven must be there.
        if (children.length() - at < 12) return 0;
        auto child = [&](std::size_t pos) { return children.item(at + pos); };
        p.strCamName = m_strWebCamName;
        p.strCamDesc = m_strWebCamDesc;
        p.strCamModel = ProbeModel();
        bool ok = child(1).setText(p.strCamName) && child(2).setText(p.strCamAddr) &&
                  child(4).setText(std::to_string(p.nCamPort)) && child(5).setText(p.strCamDesc) &&
                  child(7).setText(p.strCamModel) && child(10).setText(p.strUserID) &&
                  child(11).setText(p.strUserPW);
        if (!ok) return 0;
        if (child(8).baseName() == "CamVideoType") p.strStreamCodec = child(8).text();
        if (child(9).baseName() == "CamProtocol") p.strStreamMethod = child(9).text();
        break;
    }
    for (const config::XmlNode& sched : config_.m_pScheduleDoc->selectNodes("//schedule")) {
        if (!HasChannel(sched, p.nChNo)) continue;
        const config::XmlNodeList children = sched.childNodes();
        for (std::size_t k = 0; k + 1 < children.length(); ++k) {
            if (children.item(k).baseName() != "ChNo") continue;
            if (!children.item(k + 1).setText(p.strCamName)) return 0;
            break;
        }
        break;
    }
    if (!ReplaceCamera()) return 0;
    Wait(100);
    if (const int r = config_.SaveConfigDocuments(); r < 0) return r;
    return 102;
}

int CameraSessions::DeleteDeviceEntry() {
    if (const int r = config_.LoadConfigDocuments(); r < 0) return r;
    const int chNo = m_Pending.nChNo;
    for (const auto& [doc, query] : {std::pair{config_.m_pDeviceDoc.get(), "//device"},
                                     std::pair{config_.m_pScheduleDoc.get(), "//schedule"}}) {
        for (const config::XmlNode& entry : doc->selectNodes(query))
            if (HasChannel(entry, chNo)) entry.parentNode().removeChild(entry);
    }
    if (!Remove_ZEBCamera_forNVR()) return 0;
    if (const int r = config_.SaveConfigDocuments(); r < 0) return r;
    return 103;
}

}  // namespace zeb::cameras
