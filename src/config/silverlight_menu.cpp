#include "config/silverlight_menu.h"

#include <libxml/parser.h>

#include "config/config_paths.h"

using zeb::config::XmlDocument;

namespace {

// The four working documents in load and save order, with their result codes.
struct WorkingFile {
    std::unique_ptr<XmlDocument> CSilverlightMenu::*doc;
    std::string CSilverlightMenu::*path;
    const char* name;
    int loadFailed;
    int saveFailed;
    int alignFailed;
};

const WorkingFile kWorkingFiles[] = {
    {&CSilverlightMenu::m_pDeviceDoc, &CSilverlightMenu::m_strDevicePath, zeb::config::kDeviceXml,
     -104, -106, -107},
    {&CSilverlightMenu::m_pScheduleDoc, &CSilverlightMenu::m_strSchedulePath,
     zeb::config::kScheduleXml, -403, -404, -408},
    {&CSilverlightMenu::m_pStorageDoc, &CSilverlightMenu::m_strStoragePath,
     zeb::config::kStorageXml, -403, -203, -205},
    {&CSilverlightMenu::m_pSystemDoc, &CSilverlightMenu::m_strSystemPath, zeb::config::kSystemXml,
     -403, -504, -506},
};

}  // namespace

CSilverlightMenu::CSilverlightMenu()
    : m_pDeviceDoc(std::make_unique<XmlDocument>()),
      m_pScheduleDoc(std::make_unique<XmlDocument>()),
      m_pStorageDoc(std::make_unique<XmlDocument>()),
      m_pSystemDoc(std::make_unique<XmlDocument>()) {
    // Safe to call more than once; cannot fail, so "XML init. failed." never shows.
    xmlInitParser();
}

CSilverlightMenu::~CSilverlightMenu() = default;

void CSilverlightMenu::WriteLog(const std::string& message, int show) const {
    if (m_pLog != nullptr) m_pLog->WriteLog(message, show);
}

int CSilverlightMenu::LoadConfigDocuments() {
    for (const WorkingFile& f : kWorkingFiles)
        this->*f.path = zeb::config::XmlFilePath(m_strBasePath, f.name);
    for (const WorkingFile& f : kWorkingFiles) {
        if (!(this->*f.doc)->load(this->*f.path)) return f.loadFailed;
    }
    return 0;
}

int CSilverlightMenu::SaveConfigDocuments() {
    for (const WorkingFile& f : kWorkingFiles) {
        if (!(this->*f.doc)->save(this->*f.path)) return f.saveFailed;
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
