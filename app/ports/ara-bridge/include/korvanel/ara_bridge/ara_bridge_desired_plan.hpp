#pragma once
// The bridge one accepted ARA binding wants, as the bridge plan compiles it
// from the project, and one binding after compilation (its starting status and,
// when accepted, its plan). Two equalities: plan equality (every field) and the
// session identity a live bridge keeps across a reconfiguration (everything but
// the document name, the archive and the initial status). Plain values, any thread.

#include "korvanel/ara_bridge/ara_bridge_archive.hpp"
#include "korvanel/ara_bridge/ara_bridge_status.hpp"

#include "daw/core/source_id.hpp"
#include "daw/plugin_api/plugin_identifier.hpp"

#include <optional>
#include <string>

namespace korvanel::ara_bridge {

struct AraBridgeDesiredPlan {
    std::string binding_id{};
    std::string instance_id{}; // the bridge track's only effect, which becomes the companion
    daw::plugin_api::PluginIdentifier plugin_identifier{};
    std::string instrument_track_id{};
    std::string bridge_audio_track_id{};
    std::string audio_clip_id{};
    std::string document_name{};
    std::optional<AraBridgeRawArchive> archive{};
    std::optional<AraBridgeRuntimeStatus> initial_status{}; // e.g. a refused stored archive
    daw::core::AudioSourceId source_id{};                   // stable hash of `instance_id`

    bool operator==(const AraBridgeDesiredPlan&) const = default;
};

// Whether a live bridge registered with `a` may keep serving `b`.
[[nodiscard]] bool same_active_session_identity(const AraBridgeDesiredPlan& a, const AraBridgeDesiredPlan& b) noexcept;

struct AraBridgeCompiledBinding {
    AraBridgeRuntimeStatus status{};
    std::optional<AraBridgeDesiredPlan> plan{}; // absent for a rejected binding

    bool operator==(const AraBridgeCompiledBinding&) const = default;
};

} // namespace korvanel::ara_bridge
