#pragma once
// How paths appear in this module's error texts: their bytes with invalid
// UTF-8 replaced by U+FFFD. Pure; any thread.

#include <filesystem>
#include <string>

#include "daw/core/utf8_text.hpp"

namespace korvanel::audio_files {

[[nodiscard]] inline std::string display_path(const std::filesystem::path& path) {
    return daw::core::lossy_utf8(path.native());
}

} // namespace korvanel::audio_files
