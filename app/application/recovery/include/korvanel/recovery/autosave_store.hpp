#pragma once
// How the autosave worker writes one autosave generation of the open project,
// whatever stores it. Implementations are shared between threads and keep no
// per-call state; `write_generation` runs on the autosave worker, one call at a
// time, and fails with one error text (nothing is written then).

#include "korvanel/project/project.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace korvanel::recovery {

// Set by the autosave worker when the application shuts down.
using AutosaveCancelFlag = std::shared_ptr<const std::atomic<bool>>;

class AutosaveStore {
public:
    virtual ~AutosaveStore() = default;

    // Writes a new generation of `project` under `project_key` in `folder`,
    // keeps at most max(retention, 1) generations and gives the new file's path.
    [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> write_generation(
        const std::filesystem::path& folder, std::string_view project_key, const project::Project& project,
        std::uint64_t retention, const AutosaveCancelFlag& cancel) = 0;
};

} // namespace korvanel::recovery
