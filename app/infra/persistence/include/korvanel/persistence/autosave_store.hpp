#pragma once
// Autosave generations in the autosave folder: "{key}.g{ms}-{counter}.korvanel.autosave"
// files written crash-safely through "{name}.tmp-{pid}", the older
// "{key}.korvanel.autosave" (read, counted and deleted, never written, always
// the oldest), and the clean-shutdown marker "{key}.clean" whose modification
// time hides every generation not written after it. A project's files are
// matched exactly by their whole name, never by prefix, and generations are
// ordered newest first by (milliseconds, counter). Keys that are empty, "." or
// "..", or hold "/" or NUL are refused. Errors are the system's text unless
// stated. Writes come from the autosave worker; the other operations from
// command threads; no lock is kept (readers never see a half-written file).

#include "korvanel/recovery/autosave_entry.hpp"
#include "korvanel/recovery/autosave_store.hpp"

#include "korvanel/project/project_load_envelope.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace korvanel::persistence {

inline constexpr std::string_view autosave_extension = "korvanel.autosave";

// "autosave project id `{key}` is not a single file name", or nothing.
[[nodiscard]] std::expected<void, std::string> check_autosave_key(std::string_view key);

class FsAutosaveStore final : public recovery::AutosaveStore {
public:
    // Creates the folder, encodes the project, removes the project's
    // temporaries that killed writes left (`remove_left_autosave_temporaries`),
    // writes the generation through a temporary file, deletes the clean
    // marker, then prunes older generations (never the one just written). An
    // encoder error is returned unchanged and nothing on disk changes.
    [[nodiscard]] std::expected<std::filesystem::path, std::string> write_generation(
        const std::filesystem::path& folder, std::string_view project_key, const project::Project& project,
        std::uint64_t retention, const recovery::AutosaveCancelFlag& cancel) override;
};

// Removes the generations' temporaries that writers left behind when they
// were killed: "{generation}.tmp-{pid}" of a process that has ended, and
// "{generation}.tmp" (earlier versions) of a generation over an hour old.
// Nothing else, and no temporary a running process may still write. Run at
// start-up; a folder that cannot be read is left as it is.
void remove_left_autosave_temporaries(const std::filesystem::path& folder);

// The project's generation files, newest first, the legacy file last.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> generation_paths(
    const std::filesystem::path& folder, std::string_view project_key);

struct RecoverableAutosave {
    std::filesystem::path path;
    struct stat metadata {};
    project::Project project;
};

// The newest generation written after the clean marker that reads and decodes;
// files that fail are reported on standard error and skipped.
[[nodiscard]] std::expected<std::optional<RecoverableAutosave>, std::string> latest_recoverable(
    const std::filesystem::path& folder, std::string_view project_key);

// The newest recoverable generation decoded with the caller's inventory;
// "autosave not found for {key}" when there is none.
[[nodiscard]] std::expected<project::ProjectLoadEnvelope, std::string> load_autosave(
    const std::filesystem::path& folder, std::string_view project_key,
    std::span<const project::ProjectMigrationDevice> inventory);

// Every project with a recoverable generation, by key in byte order; a folder
// that cannot be read lists as empty.
[[nodiscard]] std::expected<std::vector<recovery::AutosaveEntry>, std::string> list_autosaves(
    const std::filesystem::path& folder);

// Deletes the project's generations (stopping at the first failure) and its marker.
[[nodiscard]] std::expected<void, std::string> discard_autosave(const std::filesystem::path& folder,
                                                                std::string_view project_key);

// Writes "clean" to the project's marker in place.
[[nodiscard]] std::expected<void, std::string> mark_clean_shutdown(const std::filesystem::path& folder,
                                                                   std::string_view project_key);

} // namespace korvanel::persistence
