#pragma once
// The form in which file operations report a failed system
// call: "{strerror} (os error {errno})". Pure; any thread.

#include <cstring>
#include <string>

namespace korvanel::persistence {

[[nodiscard]] inline std::string system_error_text(int error) {
    std::string text = std::strerror(error);
    text += " (os error ";
    text += std::to_string(error);
    text += ')';
    return text;
}

} // namespace korvanel::persistence
