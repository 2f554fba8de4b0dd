#pragma once
// An autosave store that first captures the live ARA document archives of the
// project into a copy of it, under the one save gate that also serialises
// manual saves, and then hands that copy to the store it wraps. When another
// save holds the gate nothing is written and the autosave fails with
// "autosave skipped because another Project save is in progress". Autosave
// worker thread, like every `AutosaveStore`.

#include "korvanel/recovery/autosave_store.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace korvanel::recovery {

// What the autosave needs of the project save gate: run a write step with the
// captured copy of the project (at most 64 MiB of archives, 32 bindings and
// 3 seconds of capture, stopping when the cancel flag is set; capture
// diagnostics are reported under `project_id`), or nothing at once when
// another save holds the gate.
class AutosaveSaveGate {
public:
    using WriteStep = std::function<std::expected<std::filesystem::path, std::string>(const project::Project&)>;

    virtual ~AutosaveSaveGate() = default;
    [[nodiscard]] virtual std::optional<std::expected<std::filesystem::path, std::string>> try_run(
        const project::Project& project, std::string_view project_id, const AutosaveCancelFlag& cancel,
        const WriteStep& write) = 0;
};

class AraCapturingAutosaveStore final : public AutosaveStore {
public:
    AraCapturingAutosaveStore(std::shared_ptr<AutosaveStore> inner, std::shared_ptr<AutosaveSaveGate> gate)
        : inner_(std::move(inner)), gate_(std::move(gate)) {}

    [[nodiscard]] std::expected<std::filesystem::path, std::string> write_generation(
        const std::filesystem::path& folder, std::string_view project_key, const project::Project& project,
        std::uint64_t retention, const AutosaveCancelFlag& cancel) override;

private:
    std::shared_ptr<AutosaveStore> inner_;
    std::shared_ptr<AutosaveSaveGate> gate_;
};

} // namespace korvanel::recovery
