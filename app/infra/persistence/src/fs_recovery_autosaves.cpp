/*
 * Gets the folder from autosave_folder_() on each call and hands it to the free function of the
 * same name. A folder error goes back as it is, before an autosave is touched.
 */
#include "korvanel/persistence/fs_recovery_autosaves.hpp"

#include "korvanel/persistence/autosave_store.hpp"

namespace korvanel::persistence {

std::expected<project::ProjectLoadEnvelope, std::string> FsRecoveryAutosaves::load_autosave(
    std::string_view project_key, std::span<const project::ProjectMigrationDevice> inventory) {
    auto folder = autosave_folder_();
    if (!folder) return std::unexpected(std::move(folder.error()));
    // The qualifier is needed: the bare name would find this member, not the free function.
    return persistence::load_autosave(*folder, project_key, inventory);
}

std::expected<void, std::string> FsRecoveryAutosaves::discard_autosave(std::string_view project_key) {
    auto folder = autosave_folder_();
    if (!folder) return std::unexpected(std::move(folder.error()));
    return persistence::discard_autosave(*folder, project_key);
}

} // namespace korvanel::persistence
