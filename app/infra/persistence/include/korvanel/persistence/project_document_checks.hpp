#pragma once
// The checks a project passes when its document is loaded or saved: the size
// budget of its stored ARA archives (each and all together), at most 16 MIDI
// processors per instrument track, clips that match their track's kind, no
// blank logical input port, and no cycle of track mixer inputs (broken by
// removing inputs rather than refused). The checks return the first
// violation's text and change nothing. Any thread, on a project it holds.

#include "korvanel/project/project.hpp"
#include "korvanel/project/project_migration_diagnostic.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::persistence {

namespace json = daw::core::json;

using project::ProjectMigrationDiagnostic;

inline constexpr std::uint64_t max_ara_archive_declared_bytes = 67108864;
inline constexpr std::uint64_t max_ara_archive_base64_length = 89478488;
inline constexpr std::uint64_t max_ara_archives_total_bytes = 67108864;
inline constexpr std::size_t max_midi_processors_per_track = 16;
// Repair passes before the cycle repair gives up.
inline constexpr std::size_t max_cycle_sanitize_passes = 64;

// Charges one archive to the document's running total: its declared size when
// the Base64 length matches it exactly, otherwise the larger of the declared
// size and what the Base64 text could hold.
[[nodiscard]] std::expected<void, std::string> accumulate_ara_archive_budget(std::string_view binding_id,
                                                                            std::optional<std::uint64_t> declared,
                                                                            std::uint64_t base64_length,
                                                                            std::uint64_t& total);
// The budget over the bindings of a parsed document, before any change to it.
[[nodiscard]] std::expected<void, std::string> check_raw_ara_archive_budget(const json::Value& document);
// The budget over a project's bindings, in list order.
[[nodiscard]] std::expected<void, std::string> check_ara_archive_budget(
    const std::vector<project::AraExtensionBinding>& bindings);

// "Instrument track '{}' has {} MIDI processors; maximum is 16"
[[nodiscard]] std::expected<void, std::string> check_midi_processor_limit(const project::ProjectModel& model);
// "Track '{}' is MIDI but has {} audio clips in arrangement '{}'" and the like.
[[nodiscard]] std::expected<void, std::string> validate_clip_kind_invariants(const project::ProjectModel& model);
// "Track '{}' has an empty logical inputPortId"
[[nodiscard]] std::expected<void, std::string> validate_logical_input_port_ids(const project::ProjectModel& model);

// Breaks one reported cycle per pass, at most 64 passes, by removing the
// mixer input of the cycle's last track (the second-to-last when the list
// repeats its first id), then writes every remaining warning to standard error
// as "[project] mixer_input warning: {}". Returns one `mixerInputCycleRemoved`
// diagnostic per removed input, so the user learns what the load changed.
[[nodiscard]] std::vector<ProjectMigrationDiagnostic> sanitize_mixer_input_cycles(project::ProjectModel& model);

} // namespace korvanel::persistence
