#pragma once
// Compiles a project's ARA bindings into one entry per binding, in list order:
// the status the binding starts with and, for an accepted binding, the bridge
// it wants (its effect instance, tracks, clip, document name, the decoded
// stored archive and the archive's diagnostic status). Nothing fails as a
// whole: every problem of a binding becomes that binding's status, and a
// stored archive that cannot be used leaves the binding planned with a fresh
// document. Pure functions of the project; any thread.

#include "korvanel/ara_bridge/ara_bridge_desired_plan.hpp"

#include "korvanel/project/project.hpp"

#include "daw/core/text_map.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::ara_bridge_plan {

using ara_bridge::AraBridgeCompiledBinding;
using ara_bridge::AraBridgeRawArchive;
using ara_bridge::AraBridgeRuntimeStatus;
using project::AraExtensionBinding;

// How often each value occurs among the project's bindings, counted once
// before any binding is compiled: every binding id; the bridge track of every
// qualifying binding (enabled, schema 1, mode "bridge"); and the only effect of
// each such binding's bridge track, when that is an audio track with exactly one.
struct AraBindingCounts {
    daw::core::TextMap<std::size_t> binding_ids{};
    daw::core::TextMap<std::size_t> bridge_tracks{};
    daw::core::TextMap<std::size_t> effect_instances{};
};

struct CompiledAraArchive {
    std::optional<AraBridgeRawArchive> archive{};
    std::optional<AraBridgeRuntimeStatus> status{}; // why a stored archive is not used
};

[[nodiscard]] std::vector<AraBridgeCompiledBinding> compile_ara_bridge_project(const project::Project& project);

[[nodiscard]] AraBindingCounts count_ara_bindings(const project::Project& project);

// The first failing rule decides the binding's status; an accepted binding
// also gets its plan.
[[nodiscard]] AraBridgeCompiledBinding compile_binding(const project::Project& project,
                                                       const AraExtensionBinding& binding,
                                                       const AraBindingCounts& counts);

[[nodiscard]] CompiledAraArchive compile_archive(const AraExtensionBinding& binding);

// "{project name} — {binding id}" with the name cleaned of NUL characters and
// outer white space, or "ARA Bridge {binding id}" when nothing is left of it.
[[nodiscard]] std::string stable_document_name(std::string_view project_name, const AraExtensionBinding& binding);

// Exactly one clip with this id across every arrangement, on the bridge track,
// referring to a "project" file with a path that is not blank and has no NUL.
[[nodiscard]] bool audio_clip_belongs_to_track(std::span<const project::Arrangement> arrangements,
                                               std::string_view bridge_track_id, std::string_view clip_id);

// Not empty after trimming white space, and without NUL.
[[nodiscard]] bool valid_stable_id(std::string_view id) noexcept;

// A degraded, recoverable "invalidBinding" status and no plan.
[[nodiscard]] AraBridgeCompiledBinding rejected(const AraExtensionBinding& binding, std::string message);

} // namespace korvanel::ara_bridge_plan
