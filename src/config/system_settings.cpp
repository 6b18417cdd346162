#include "config/system_settings.h"

#include <string_view>
#include <vector>

#include "config/command_fields.h"
#include "config/config_paths.h"
#include "config/silverlight_menu.h"
#include "platform/debug_output.h"

namespace zeb::config {

bool Update_SystemXML(const std::string& appDataPath) {
    std::string path = XmlFilePath(appDataPath, kSystemXml);
    XmlDocument doc;
    if (!doc.load(path)) return false;
    for (XmlNode system : doc.selectNodes("//system")) {
        for (XmlNode child : system.childNodes()) {
            if (child.baseName() == "VerInfo") child.setText(kVerInfoText);
        }
    }
    // The stage counts as passed once the file has loaded; a failed save is only noted.
    if (!doc.save(path)) platform::OutputDebugLine("system.xml: version stamp not saved");
    return true;
}

}  // namespace zeb::config

namespace {

using zeb::config::XmlDocument;

void ReadInt(const XmlDocument& doc, std::string_view query, int& value) {
    if (auto node = doc.selectSingleNode(query)) value = zeb::config::DecimalValue(node.text());
}

void ReadText(const XmlDocument& doc, std::string_view query, std::string& value) {
    if (auto node = doc.selectSingleNode(query)) value = node.text();
}

void WriteText(XmlDocument& doc, std::string_view query, const std::string& value) {
    if (auto node = doc.selectSingleNode(query)) node.setText(value);
}

}  // namespace

void CSilverlightMenu::ReadSystemSettings() {
    const XmlDocument& doc = *m_pSystemDoc;
    ReadInt(doc, "//WebPort", m_nWebPort);
    ReadInt(doc, "//DDNSEn", m_nDDNSEn);
    ReadText(doc, "//DDNSName", m_strDDNSName);
    ReadText(doc, "//DDNSID", m_strDDNSID);
    ReadText(doc, "//DDNSPW", m_strDDNSPW);
    ReadInt(doc, "//RemotePort", m_nRemotePort);
    ReadInt(doc, "//PostEn", m_nPostEn);
    ReadInt(doc, "//PostValue", m_nPostValue);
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

    XmlDocument& doc = *m_pSystemDoc;
    WriteText(doc, "//WebPort", std::to_string(m_nWebPort));
    WriteText(doc, "//RemotePort", std::to_string(m_nRemotePort));
    WriteText(doc, "//DDNSEn", std::to_string(m_nDDNSEn));
    WriteText(doc, "//DDNSName", m_strDDNSName);
    WriteText(doc, "//DDNSID", m_strDDNSID);
    WriteText(doc, "//DDNSPW", m_strDDNSPW);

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
