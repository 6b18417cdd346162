#include "config/silverlight_menu.h"

#include <libxml/parser.h>

#include "config/config_paths.h"
#include "config/xml_document.h"

using zeb::config::XmlDocument;

namespace {

// The four working documents in load and save order, with their result codes.
struct WorkingFile {
    std::string CSilverlightMenu::*path;
    const char* name;
    int loadFailed;
    int saveFailed;
    int alignFailed;
};

const WorkingFile kWorkingFiles[] = {
    {&CSilverlightMenu::m_strDevicePath, zeb::config::kDeviceXml, -104, -106, -107},
    {&CSilverlightMenu::m_strSchedulePath, zeb::config::kScheduleXml, -403, -404, -408},
    {&CSilverlightMenu::m_strStoragePath, zeb::config::kStorageXml, -403, -203, -205},
    {&CSilverlightMenu::m_strSystemPath, zeb::config::kSystemXml, -403, -504, -506},
};

}  // namespace

CSilverlightMenu::CSilverlightMenu() {
    // Safe to call more than once; cannot fail, so "XML init. failed." never shows.
    xmlInitParser();
}

CSilverlightMenu::~CSilverlightMenu() = default;

void CSilverlightMenu::WriteLog(const std::string& message, int show) const {
    if (m_pLog != nullptr) m_pLog->WriteLog(message, show);
}

std::array<zeb::config::ConfigFile*, 4> CSilverlightMenu::WorkingDocuments() {
    return {&m_DeviceDoc, &m_ScheduleDoc, &m_StorageDoc, &m_SystemDoc};
}

int CSilverlightMenu::LoadConfigDocuments() {
    for (const WorkingFile& f : kWorkingFiles)
        this->*f.path = zeb::config::XmlFilePath(m_strBasePath, f.name);
    const auto docs = WorkingDocuments();
    for (std::size_t i = 0; i < docs.size(); ++i) {
        const WorkingFile& f = kWorkingFiles[i];
        if (!docs[i]->Load(this->*f.path)) return f.loadFailed;
    }
    return 0;
}

int CSilverlightMenu::SaveConfigDocuments() {
    const auto docs = WorkingDocuments();
    for (std::size_t i = 0; i < docs.size(); ++i) {
        const WorkingFile& f = kWorkingFiles[i];
        if (!docs[i]->Save(this->*f.path)) return f.saveFailed;
        if (AlignXML_usingXSL(this->*f.path) != 1) return f.alignFailed;
    }
    return 0;
}

int CSilverlightMenu::AlignXML_usingXSL(std::string path) {
    XmlDocument data;
    data.load(path);  // a failed load shows up as a failed transformation
    XmlDocument stylesheet;
    stylesheet.load(zeb::config::XmlFilePath(m_strBasePath, zeb::config::kIndentXsl));
    if (!data.transformNodeToObject(stylesheet, data)) return 0;
    return data.save(path) ? 1 : 0;
}
