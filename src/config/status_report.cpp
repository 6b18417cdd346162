#include "config/status_report.h"

#include <algorithm>

#include "config/text_convert.h"
#include "config/xml_document.h"
#include "platform/text_rules.h"

namespace zeb::config {

int WriteStatusXml(const std::string& path, int connectedCount, const ui::ListModel& channels,
                   const ui::ListModel& log, const ChannelReasonFunction& reasonOf) {
    // The cells of a channel row, in column order.
    static const char* const kCells[] = {"ChNo",       "CamName",   "CamAddr",  "CamDesc",
                                         "Connection", "Recording", "Schedule", "FPS"};
    XmlDocument doc;
    if (!doc.loadXML("<?xml version=\"1.0\" encoding=\"UTF-8\"?><status/>")) return -701;
    XmlNode root = doc.documentElement();
    auto append = [&doc](XmlNode parent, const char* name, const std::string& text) {
        XmlNode child = doc.createElement(name);
        child.setText(ToXmlText(platform::RedactUrl(text)));
        parent.appendChild(child);
        return child;
    };
    append(root, "ConnectedCount", std::to_string(connectedCount));
    for (int row = 0; row < channels.GetItemCount(); ++row) {
        XmlNode channel = doc.createElement("channel");
        int column = 0;
        for (const char* cell : kCells) append(channel, cell, channels.GetItemText(row, column++));
        const int chNo = DecimalValue(channels.GetItemText(row, 0));
        append(channel, "Reason", reasonOf ? reasonOf(chNo) : "");
        root.appendChild(channel);
    }
    XmlNode lines = doc.createElement("log");
    const int count = log.GetItemCount();
    for (int row = std::max(0, count - kStatusLogLines); row < count; ++row)
        append(lines, "line", log.GetItemText(row, 0));
    root.appendChild(lines);
    return doc.save(path) ? 701 : -701;
}

}  // namespace zeb::config
