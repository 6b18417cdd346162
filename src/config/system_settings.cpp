#include "config/system_settings.h"

#include <optional>
#include <string_view>

#include "config/command_fields.h"
#include "config/config_paths.h"
#include "config/silverlight_menu.h"
#include "config/system_file.h"
#include "platform/debug_output.h"

namespace zeb::config {

bool Update_SystemXML(const std::string& appDataPath) {
    std::string path = XmlFilePath(appDataPath, kSystemXml);
    SystemFile file;
    if (!file.Load(path)) return false;
    file.StampVersion(kVerInfoText);
    // The stage counts as passed once the file has loaded; a failed save is only noted.
    if (!file.Save(path)) platform::OutputDebugLine("system.xml: version stamp not saved");
    return true;
}

}  // namespace zeb::config

namespace {

// A value the file has replaces the setting; a missing one leaves it.
template <typename T>
void Take(const std::optional<T>& value, T& setting) {
    if (value) setting = *value;
}

}  // namespace

void CSilverlightMenu::ReadSystemSettings() {
    const zeb::config::SystemValues v = m_SystemDoc.Read();
    Take(v.webPort, m_nWebPort);
    Take(v.ddnsEn, m_nDDNSEn);
    Take(v.ddnsName, m_strDDNSName);
    Take(v.ddnsId, m_strDDNSID);
    Take(v.ddnsPw, m_strDDNSPW);
    Take(v.remotePort, m_nRemotePort);
    Take(v.preEn, m_nPreEn);
    Take(v.preValue, m_nPreValue);
    Take(v.postEn, m_nPostEn);
    Take(v.postValue, m_nPostValue);
}

int CSilverlightMenu::SystemCommand(std::string command) {
    const int oldWebPort = m_nWebPort;
    const int oldRemotePort = m_nRemotePort;

    for (const auto& field : zeb::config::SplitCommandFields(command)) {
        const std::string_view key = field.key;
        const std::string_view value = zeb::config::UpToSecondEquals(field.value);
        if (key == "act") {
            if (value != "System") return -502;
        } else if (key == "WebPort") {
            m_nWebPort = zeb::config::DecimalValue(value);
        } else if (key == "RemotePort") {
            m_nRemotePort = zeb::config::DecimalValue(value);
        } else if (key == "DDNSEn") {
            m_nDDNSEn = zeb::config::DecimalValue(value);
        } else if (key == "DDNSName") {
            m_strDDNSName = value;
        } else if (key == "DDNSID") {
            m_strDDNSID = value;
        } else if (key == "DDNSPW") {
            m_strDDNSPW = value;
        }
    }

    if (int rc = LoadConfigDocuments(); rc != 0) {
        WriteLog("-7", 1);
        return rc;
    }

    if (m_pSystemHost != nullptr) {
        int rc = m_nDDNSEn == 1 ? m_pSystemHost->StartDDNS(m_strDDNSName, m_strDDNSID, m_strDDNSPW,
                                                           m_nWebPort, m_nRemotePort)
                                : m_pSystemHost->StopDDNS();
        if (rc < 0) {
            WriteLog("-8", 1);
            return rc;
        }
    }

    zeb::config::SystemValues written;
    written.webPort = m_nWebPort;
    written.remotePort = m_nRemotePort;
    written.ddnsEn = m_nDDNSEn;
    written.ddnsName = m_strDDNSName;
    written.ddnsId = m_strDDNSID;
    written.ddnsPw = m_strDDNSPW;
    m_SystemDoc.Write(written);

    if (m_pSystemHost != nullptr) {
        if (m_nWebPort != oldWebPort) {
            m_pSystemHost->Unload_SandpiperWebServer();
            m_pSystemHost->Sleep(100);
            m_pSystemHost->Set_LocalIPAddress_forSilverLight();
            m_pSystemHost->Run_SandpiperWebServer();
        }
        if (m_nRemotePort != oldRemotePort) {
            m_pSystemHost->Unload_NVRStreamRelay();
            m_pSystemHost->Sleep(100);
            m_pSystemHost->Run_NVRStreamRelay();
        }
    }

    if (int rc = SaveConfigDocuments(); rc != 0) {
        WriteLog("-9", 1);
        return rc;
    }
    return 501;
}
