#include "config/camera_options_file.h"

#include <cctype>

#include "config/xml_document.h"
#include "config/xml_entries.h"
#include "core/channel.h"
#include "platform/text_rules.h"

namespace zeb::config {
namespace {

constexpr std::string_view kScheme = "rtsp://";

// host, [v6], host:port or [v6]:port; the port 1..65535.
bool UsableHostPort(std::string_view authority) {
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
            if (port.empty()) return false;
        }
        for (const char c : host)
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    } else {
        if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            if (port.empty()) return false;
        }
        if (host.empty()) return false;
        for (const char c : host)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
                return false;
    }
    if (port.empty()) return true;
    int value = 0;
    for (const char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return ParseWholeInt(port, value) && value >= 1 && value <= 65535;
}

std::string Problem(int chNo, const std::string& what) {
    return std::string(kCameraOptionsXml) + ": ChNo " + std::to_string(chNo) + ": " + what;
}

}  // namespace

std::string SubStreamProblem(std::string_view url) {
    if (url.empty()) return {};
    if (url.size() > kMaxSubStreamUrl)
        return "The sub stream address may have at most " + std::to_string(kMaxSubStreamUrl) +
               " characters.";
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            return "The sub stream address may not contain blanks or control characters.";
    if (!platform::StartsWithNoCase(url, kScheme))
        return "The sub stream address must begin with rtsp://.";
    const std::string bare = platform::SplitUrlCredentials(url).url;
    std::string_view authority = std::string_view(bare).substr(kScheme.size());
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (!UsableHostPort(authority))
        return "The sub stream address needs a host name or address, and a port from 1 to "
               "65535 if it gives one (rtsp://192.168.1.20:554/stream2).";
    return {};
}

bool ParseCameraOptions(std::string_view chNo, std::string_view subStream,
                        std::string_view allowBasic, CameraOptionsEntry& entry,
                        std::string& problem) {
    int ch = 0;
    if (!ParseWholeInt(chNo, ch) || ch < 1 || ch > core::kChannelCount) {
        problem = "The channel number must be a number from 1 to " +
                  std::to_string(core::kChannelCount) + ".";
        return false;
    }
    if (allowBasic != "" && allowBasic != "0" && allowBasic != "1") {
        problem = "Allow Basic credentials must be 0 or 1.";
        return false;
    }
    problem = SubStreamProblem(subStream);
    if (!problem.empty()) return false;
    entry.chNo = ch;
    entry.options.subStream = platform::SplitUrlCredentials(subStream).url;
    entry.options.allowBasic = allowBasic == "1";
    return true;
}

std::vector<CameraOptionsEntry> CameraOptionsFile::Entries(
    std::vector<std::string>& problems) const {
    std::vector<CameraOptionsEntry> entries;
    for (const XmlNode& camera : Doc().selectNodes("//camera")) {
        CameraOptionsEntry entry;
        const XmlNode chNo = ChildNamed(camera, "ChNo");
        if (!chNo || !ParseWholeInt(chNo.text(), entry.chNo) || entry.chNo < 1 ||
            entry.chNo > core::kChannelCount) {
            problems.push_back(std::string(kCameraOptionsXml) + ": an entry without a ChNo of 1.." +
                               std::to_string(core::kChannelCount) + " skipped.");
            continue;
        }
        CameraOptions& o = entry.options;
        if (const XmlNode sub = ChildNamed(camera, "SubStream")) {
            const std::string url = sub.text();
            if (const std::string why = SubStreamProblem(url); !why.empty()) {
                problems.push_back(Problem(entry.chNo, "SubStream left out: " + why));
            } else {
                const platform::UrlCredentials split = platform::SplitUrlCredentials(url);
                if (split.found)
                    problems.push_back(Problem(
                        entry.chNo, "SubStream credentials left out; the camera's own are used."));
                o.subStream = split.url;
            }
        }
        if (const XmlNode basic = ChildNamed(camera, "AllowBasic")) {
            int value = 0;
            if (ParseWholeInt(basic.text(), value) && (value == 0 || value == 1))
                o.allowBasic = value == 1;
            else
                problems.push_back(
                    Problem(entry.chNo, "AllowBasic " + basic.text() + " is not 0 or 1; 0 used."));
        }
        // The last entry of a channel counts.
        std::erase_if(entries, [&](const CameraOptionsEntry& e) { return e.chNo == entry.chNo; });
        entries.push_back(entry);
    }
    return entries;
}

bool CameraOptionsFile::Set(const CameraOptionsEntry& entry) {
    XmlDocument& doc = Doc();
    if (!doc.documentElement() &&
        !doc.loadXML("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cameraoptions/>"))
        return false;
    RemoveChannelEntries(doc, "//camera", entry.chNo);
    const CameraOptions& o = entry.options;
    if (o.subStream.empty() && !o.allowBasic) return true;
    XmlNode camera = doc.createElement("camera");
    return camera && AppendTextChild(doc, camera, "ChNo", std::to_string(entry.chNo)) &&
           AppendTextChild(doc, camera, "SubStream", o.subStream) &&
           AppendTextChild(doc, camera, "AllowBasic", o.allowBasic ? "1" : "0") &&
           doc.documentElement().appendChild(camera);
}

}  // namespace zeb::config
