#include "config/command_fields.h"

namespace zeb::config {

std::vector<CommandField> SplitCommandFields(std::string_view text) {
    std::vector<CommandField> fields;
    for (;;) {
        const std::size_t amp = text.find('&');
        const std::string_view field = text.substr(0, amp);
        const std::size_t eq = field.find('=');
        if (eq == std::string_view::npos) {
            fields.push_back({field, {}});
        } else {
            fields.push_back({field.substr(0, eq), field.substr(eq + 1)});
        }
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
    return fields;
}

std::string CommandFieldValue(const std::string& text, const std::string& key) {
    for (const auto& field : SplitCommandFields(text))
        if (field.key == key) return std::string(UpToSecondEquals(field.value));
    return {};
}

std::string PercentDecode(const std::string& text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = i + 2 < text.size() && text[i] == '%' ? hex(text[i + 1]) : -1;
        const int low = high >= 0 ? hex(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace zeb::config
