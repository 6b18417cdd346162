#include "config/xml_entries.h"

#include <cctype>
#include <charconv>

#include "config/text_convert.h"

namespace zeb::config {

XmlNode ChildNamed(const XmlNode& parent, std::string_view name) {
    for (const XmlNode& child : parent.childNodes())
        if (child.baseName() == name) return child;
    return {};
}

bool ParseWholeInt(std::string_view text, int& value) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
    int parsed = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, parsed);
    if (ec != std::errc() || ptr != end || begin == end) return false;
    value = parsed;
    return true;
}

bool HasChannel(const XmlNode& entry, int chNo) {
    const XmlNode ch = ChildNamed(entry, "ChNo");
    return ch && DecimalValue(ch.text()) == chNo;
}

bool AppendTextChild(XmlDocument& doc, XmlNode parent, std::string_view name,
                     std::string_view text) {
    XmlNode e = doc.createElement(name);
    return e && e.setText(text) && parent.appendChild(e);
}

void RemoveChannelEntries(XmlDocument& doc, std::string_view query, int chNo) {
    for (const XmlNode& entry : doc.selectNodes(query))
        if (HasChannel(entry, chNo)) entry.parentNode().removeChild(entry);
}

}  // namespace zeb::config
