#include "recording/command_fields.h"

namespace zeb::recording {

bool KeyOccursAfterStart(std::string_view text, std::string_view key) {
    const std::size_t pos = text.find(key);
    return pos != std::string_view::npos && pos > 0;
}

}  // namespace zeb::recording
