/*
 * Turns a path into a decoded project and a project into a file. Loading decodes the bytes it read
 * against the device inventory. Saving encodes first and calls the repository only once that
 * succeeded, so a project that cannot be encoded leaves the file untouched. The first step that
 * fails ends the call with its own error text.
 */
#include "korvanel/persistence/project_files.hpp"

#include "korvanel/persistence/project_file_store.hpp"

namespace korvanel::persistence {

std::expected<ProjectLoadEnvelope, std::string> load_project(const std::string& path,
                                                             std::span<const ProjectMigrationDevice> inventory) {
    auto bytes = read_bytes_from_path(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return decode(*bytes, inventory);
}

std::expected<project::Project, std::string> save_project(const std::string& path, project::Project project) {
    if (auto written = write_project_document(path, project); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return project;
}

std::expected<std::string, std::string> write_project_document(const std::string& path,
                                                               const project::Project& project) {
    auto bytes = encode(project);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (auto written = FsProjectRepository{}.write_bytes(path, *bytes); !written) {
        return std::unexpected(std::move(written.error()));
    }
    // These are the bytes just handed to the repository, so a caller that needs them does not
    // encode again.
    return bytes;
}

} // namespace korvanel::persistence
