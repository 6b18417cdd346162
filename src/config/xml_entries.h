// Element helpers shared by the owners of the configuration files; only the
// configuration layer includes this.
#pragma once

#include <string_view>

#include "config/xml_document.h"

namespace zeb::config {

// The first child named name, or none.
XmlNode ChildNamed(const XmlNode& parent, std::string_view name);

// Whether the entry's first "ChNo" child holds chNo (decimal).
bool HasChannel(const XmlNode& entry, int chNo);

// Appends <name>text</name> to parent: false when a step fails.
bool AppendTextChild(XmlDocument& doc, XmlNode parent, std::string_view name,
                     std::string_view text);

// Removes every element found by query ("//name") whose first "ChNo" child holds chNo.
void RemoveChannelEntries(XmlDocument& doc, std::string_view query, int chNo);

}  // namespace zeb::config
