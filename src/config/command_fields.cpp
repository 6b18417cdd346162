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

}  // namespace zeb::config
