#pragma once
// The form in which a failed system call is reported to users:
// "{strerror} (os error {errno})". Pure; any thread.

#include <cstring>
#include <string>

namespace daw::core {

[[nodiscard]] inline std::string system_error_text(int error) {
    std::string text = std::strerror(error);
    text += " (os error ";
    text += std::to_string(error);
    text += ')';
    return text;
}

} // namespace daw::core
