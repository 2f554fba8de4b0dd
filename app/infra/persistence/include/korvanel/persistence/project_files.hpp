#pragma once
// Opening and saving a project file: bytes from the file store through the
// document codec and back. Both add no texts of their own: every failure is the
// store's or the codec's text. Any thread; saves of one document must be
// serialised by the caller (the save gate).

#include "korvanel/persistence/project_document_codec.hpp"

#include <expected>
#include <span>
#include <string>

namespace korvanel::persistence {

[[nodiscard]] std::expected<ProjectLoadEnvelope, std::string> load_project(
    const std::string& path, std::span<const ProjectMigrationDevice> inventory = {});

// Takes the project and hands it back, unchanged, once the file is written and
// flushed; on failure nothing replaces an existing file.
[[nodiscard]] std::expected<project::Project, std::string> save_project(const std::string& path,
                                                                        project::Project project);

// The same save, answering the document's bytes as they were written.
[[nodiscard]] std::expected<std::string, std::string> write_project_document(const std::string& path,
                                                                             const project::Project& project);

} // namespace korvanel::persistence
