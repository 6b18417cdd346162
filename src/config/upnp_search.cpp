#include "config/upnp_search.h"

#include <cctype>

#include "config/config_paths.h"
#include "config/text_convert.h"
#include "config/xml_document.h"
#include "platform/text_rules.h"

namespace zeb::config {

namespace {

// The recorder's callback object: each device found goes to the search, then
// into the finder's list; the end of a search stops the finder.
class CMyFinderImpl final : public scout::CAsyncUpnpDeviceFinderImpl {
  public:
    CMyFinderImpl(scout::CASyncUPnPDeviceFinder* finder, UPnPSearch& search)
        : CAsyncUpnpDeviceFinderImpl(finder), search_(search) {}

    int AddDevice(scout::UPnPDevicePtr device) override {
        if (device) search_.OnUPnPDeviceFound(*device);
        return CAsyncUpnpDeviceFinderImpl::AddDevice(std::move(device));
    }
    void SearchComplete() override { search_.StopDeviceSearch(); }

  private:
    UPnPSearch& search_;
};

std::string Narrow(const std::wstring& text) {
    std::string out;
    WideToNarrow(text.c_str(), out);
    return out;
}

void AppendTextChild(XmlDocument& doc, XmlNode parent, const char* name, const std::string& text) {
    XmlNode child = doc.createElement(name);
    child.setText(text);
    parent.appendChild(child);
}

}  // namespace

int ParsePresentationURL(const scout::IUPnPDevice* device, std::string* host, std::string* port) {
    if (device == nullptr) return -1;
    std::wstring wide;
    std::string u = device->get_PresentationURL(&wide) ? Narrow(wide) : std::string();
    std::string p = "80";
    for (char& c : u) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto at = u.find("http://"); at != std::string::npos) u.erase(at, 7);
    if (auto slash = u.find('/'); slash != std::string::npos) u.erase(slash);
    if (auto colon = u.find(':'); colon != std::string::npos) {
        p = u.substr(colon + 1);
        u.erase(colon);
    }
    if (u.empty()) return -1;
    if (host != nullptr) *host = u;
    if (port != nullptr) *port = p;
    return 0;
}

void AddSearchDevice(CSilverlightMenu& config, logging::ILogSink* log, int searchCount, int index,
                     const std::string& model, const std::string& host, const std::string& port) {
    const std::string path = XmlFilePath(config.m_strBasePath, kSearchDeviceXml);
    XmlDocument doc;
    if (!doc.load(path)) return;
    if (searchCount <= 1) {
        for (XmlNode old : doc.selectNodes("//searchdevice")) old.parentNode().removeChild(old);
    }
    XmlNode entry = doc.createElement("searchdevice");
    AppendTextChild(doc, entry, "SearchIndex", std::to_string(index));
    AppendTextChild(doc, entry, "CamModel", model);
    AppendTextChild(doc, entry, "CamIP", host);
    AppendTextChild(doc, entry, "CamPort", port);
    doc.documentElement().appendChild(entry);
    if (!doc.save(path)) return;
    if (config.AlignXML_usingXSL(path) != 1 && log != nullptr)
        log->WriteLog("AlignXML_usingXSL() failed at update fixed drive list.", 1);
}

UPnPSearch::UPnPSearch(CSilverlightMenu& config, logging::ILogSink& log,
                       scout::UPnPFinderFactory makeFinder)
    : config_(config), log_(log), makeFinder_(std::move(makeFinder)) {}

UPnPSearch::~UPnPSearch() {
    // Shut-down normally released the finder already; its callbacks refer to this object.
    if (m_pUPnPFinder) Unload_SearchUPnPDeviceList();
}

int UPnPSearch::Init_UPnPDevice_forSearch() {
    if (m_pUPnPFinder) Unload_SearchUPnPDeviceList();
    m_pUPnPFinder = makeFinder_ ? makeFinder_() : nullptr;
    if (m_pUPnPFinder)
        m_pUPnPFinder->Initialize(std::make_unique<CMyFinderImpl>(m_pUPnPFinder.get(), *this));
    log_.WriteLog("Init. search UPnP device for search.", 1);
    return 1;
}

int UPnPSearch::RestartDeviceSearch() {
    if (!m_pUPnPFinder) return -1005;
    m_nSearchCount = 0;
    m_pUPnPFinder->StopAsyncFindIfStarted();
    m_pUPnPFinder->ClearDevice();
    m_pUPnPFinder->ProcessAsyncFind();
    return 1001;
}

void UPnPSearch::StopDeviceSearch() {
    if (m_pUPnPFinder) m_pUPnPFinder->StopAsyncFindIfStarted();
}

int UPnPSearch::Unload_SearchUPnPDeviceList() {
    if (!m_pUPnPFinder) return 0;
    m_pUPnPFinder->StopAsyncFindIfStarted();
    m_pUPnPFinder->ClearDevice();
    m_pUPnPFinder->Finalize();
    m_pUPnPFinder.reset();
    return 1;
}

void UPnPSearch::OnUPnPDeviceFound(const scout::IUPnPDevice& device) {
    std::wstring wideModel;
    if (!device.get_ModelName(&wideModel)) return;
    ++m_nSearchCount;
    std::string host, port;
    ParsePresentationURL(&device, &host, &port);
    // The device's own name: short and without control characters in searchdevice.xml.
    AddSearchDevice(config_, &log_, m_nSearchCount, m_nSearchCount,
                    platform::CleanCameraText(Narrow(wideModel)), host, port);
}

}  // namespace zeb::config
