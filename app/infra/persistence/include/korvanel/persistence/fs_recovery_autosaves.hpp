#pragma once
// The autosave store as recovery sessions use it: the autosave folder is
// resolved (and created) before every operation by the function the
// application shell gives, whose error text is passed on. Command threads.

#include "korvanel/recovery/recovery_services.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace korvanel::persistence {

using AutosaveFolderResolver = std::function<std::expected<std::filesystem::path, std::string>()>;

class FsRecoveryAutosaves final : public recovery::RecoveryAutosaves {
public:
    explicit FsRecoveryAutosaves(AutosaveFolderResolver autosave_folder) : autosave_folder_(std::move(autosave_folder)) {}

    [[nodiscard]] std::expected<project::ProjectLoadEnvelope, std::string> load_autosave(
        std::string_view project_key, std::span<const project::ProjectMigrationDevice> inventory) override;
    [[nodiscard]] std::expected<void, std::string> discard_autosave(std::string_view project_key) override;

private:
    AutosaveFolderResolver autosave_folder_;
};

} // namespace korvanel::persistence
