/*
 * Moves whole projects between a path and memory. Loading reads the bytes and hands them to decode
 * with the device inventory, if there is one; saving encodes and then writes. A failing step ends
 * the call and returns its own error text.
 */
#include "korvanel/project/project_files.hpp"

#include "korvanel/project/project_file_store.hpp"

namespace korvanel::project {

std::expected<ProjectLoadEnvelope, std::string> load_project(
    const std::string& path, const std::optional<std::vector<ProjectMigrationDevice>>& inventory) {
    auto bytes = read_bytes_from_path(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (inventory) return decode(*bytes, *inventory);
    return decode(*bytes, {});
}

// Nothing is written when encoding fails, because the write comes after it.
std::expected<Project, std::string> save_project(const std::string& path, Project project) {
    auto bytes = encode(project);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (auto written = FsProjectRepository{}.write_bytes(path, *bytes); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return project;
}

} // namespace korvanel::project
