/*
 * Passes an autosave through the save gate, which hands the write step the project to store. The
 * inner store therefore writes the gate's `captured` project, not the one the caller gave.
 */
#include "korvanel/recovery/ara_capturing_autosave_store.hpp"

namespace korvanel::recovery {

std::expected<std::filesystem::path, std::string> AraCapturingAutosaveStore::write_generation(
    const std::filesystem::path& folder, std::string_view project_key, const project::Project& project,
    std::uint64_t retention, const AutosaveCancelFlag& cancel) {
    // The autosave key is the project's document id.
    auto result = gate_->try_run(project, project_key, cancel, [&](const project::Project& captured) {
        return inner_->write_generation(folder, project_key, captured, retention, cancel);
    });
    // An empty optional means the gate did not run the write; a failure of the inner store comes
    // back inside the optional instead.
    if (!result) return std::unexpected(std::string("autosave skipped because another Project save is in progress"));
    return std::move(*result);
}

} // namespace korvanel::recovery
