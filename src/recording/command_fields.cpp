#include "recording/command_fields.h"

namespace zeb::recording {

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

bool KeyOccursAfterStart(std::string_view text, std::string_view key) {
    const std::size_t pos = text.find(key);
    return pos != std::string_view::npos && pos > 0;
}

}  // namespace zeb::recording
