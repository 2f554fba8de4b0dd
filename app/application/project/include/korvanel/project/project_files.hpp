#pragma once
// Opening and saving a project file: bytes from the file store through the
// document codec and back. Both add no texts of their own: every failure is the
// store's or the codec's text. Any thread; saves of one document must be
// serialised by the caller (the save gate).

#include "korvanel/project/project.hpp"
#include "korvanel/project/project_document_codec.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::project {

[[nodiscard]] std::expected<ProjectLoadEnvelope, std::string> load_project(
    const std::string& path, const std::optional<std::vector<ProjectMigrationDevice>>& inventory = std::nullopt);

// Takes the project and hands it back, unchanged, once the file is written; on
// failure nothing replaces an existing file.
[[nodiscard]] std::expected<Project, std::string> save_project(const std::string& path, Project project);

} // namespace korvanel::project
