// Element helpers shared by the owners of the configuration files; only the
// configuration layer includes this.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/text_convert.h"
#include "config/xml_document.h"

namespace zeb::config {

// The first child named name, or none.
XmlNode ChildNamed(const XmlNode& parent, std::string_view name);

// A decimal number with nothing but blanks around it: false (value unchanged) otherwise.
bool ParseWholeInt(std::string_view text, int& value);

// Whether the entry's first "ChNo" child holds chNo (decimal).
bool HasChannel(const XmlNode& entry, int chNo);

// Appends <name>text</name> to parent: false when a step fails.
bool AppendTextChild(XmlDocument& doc, XmlNode parent, std::string_view name,
                     std::string_view text);

// Removes every element found by query ("//name") whose first "ChNo" child holds chNo.
void RemoveChannelEntries(XmlDocument& doc, std::string_view query, int chNo);

// A field of a typed entry kept as an element's text: its element name and its
// member, a text or a decimal number (the other member pointer is null).
template <typename Entry>
struct EntryField {
    const char* name;
    std::optional<std::string> Entry::*text;
    std::optional<int> Entry::*number;

    bool IsSetIn(const Entry& e) const {
        return text != nullptr ? (e.*text).has_value() : (e.*number).has_value();
    }
    // Stores an element's text into the field, as it stands or as its decimal value.
    void Store(Entry& e, const std::string& value) const {
        if (text != nullptr) {
            e.*text = value;
        } else {
            e.*number = DecimalValue(value);
        }
    }
    // The field's text to write ("%d" for a number); none when it is not set.
    std::optional<std::string> TextIn(const Entry& e) const {
        if (text != nullptr) return e.*text;
        if (const auto& n = e.*number) return std::to_string(*n);
        return std::nullopt;
    }
};

}  // namespace zeb::config
