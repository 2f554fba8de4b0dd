#pragma once
// How the offline mixer addresses a project's buses: the first 16 folder
// buses by list position, and the return-role buses whose return index names
// one of the mixer's 16 return chains. Buses beyond those have no strip in the
// offline mixer; sends to them are dropped. Pure; any thread.

#include "korvanel/project/project.hpp"

#include "daw/audio_graph/render_plan.hpp"
#include "daw/core/source_id.hpp"
#include "daw/mixer/mixer.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvanel::mixdown {

// Of two buses with one id the later counts (the routing compiler refuses
// such projects anyway).
// Folder bus id to its position (0 ... 15).
using FolderPositionMap = std::unordered_map<std::string, std::uint8_t>;
// Return bus id to its return index (0 ... 15).
using ReturnIndexMap = std::unordered_map<std::string, std::uint8_t>;

[[nodiscard]] FolderPositionMap folder_positions(const project::Project& project);
[[nodiscard]] ReturnIndexMap return_indices(const project::Project& project);

// The sends to known return buses as the mixer keeps them (level 10^(dB/20)
// capped at 4, minus infinity and not-a-number silent), in order; the others
// are dropped.
[[nodiscard]] std::vector<daw::audio_graph::RenderSend> convert_sends(std::span<const project::SendAmount> sends,
                                                                      const ReturnIndexMap& returns);

// Gain (dB), pan, mute, solo and sends of one source's strip, in that order.
void apply_strip(daw::mixer::Mixer& mixer, daw::core::AudioSourceId id, float gain_db, float pan, bool mute,
                 bool solo, std::span<const daw::audio_graph::RenderSend> sends);

} // namespace korvanel::mixdown
