#pragma once
// The format versions of project documents: the one this build writes and the
// refusal of documents written by a newer build (Project::migrate brings older
// ones up to date). Pure functions, any thread.

#include <cstdint>
#include <string>

namespace korvanel::project {

inline constexpr std::uint32_t current_format_version = 14;

// "This project was created with a newer version of korvanel (file format
// v{version}, this build supports up to v14). Please update korvanel to open it."
[[nodiscard]] std::string newer_format_version_message(std::uint64_t version);

} // namespace korvanel::project
