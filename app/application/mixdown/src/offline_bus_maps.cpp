/*
 * Turns the project's buses into the small indices the mixer knows them by, and puts a track's
 * settings on a mixer source. The return map has to exist before sends are converted, because a
 * send names its target by bus id. The converted sends are then ready to be handed to the strip
 * along with gain, pan, mute and solo.
 */
#include "korvanel/mixdown/offline_bus_maps.hpp"

#include "daw/engine/track_send_states.hpp"
#include "daw/mixer/mixer_limits.hpp"

#include <variant>

namespace korvanel::mixdown {

FolderPositionMap folder_positions(const project::Project& project) {
    FolderPositionMap positions;
    const auto& folders = project.model.folder_buses;
    for (std::size_t i = 0; i < folders.size() && i < daw::mixer::kFolderBusCount; ++i) {
        // The list position becomes the index, so the third folder gets 2. Folders past the
        // mixer's limit get no entry, and a repeated id keeps its last position.
        positions.insert_or_assign(folders[i].id, static_cast<std::uint8_t>(i));
    }
    return positions;
}

ReturnIndexMap return_indices(const project::Project& project) {
    ReturnIndexMap indices;
    for (const project::BusTrack& bus : project.model.return_buses) {
        const auto* role = std::get_if<project::ReturnRole>(&bus.role);
        if (role == nullptr || role->return_index >= daw::mixer::kReturnBusCount) continue;
        indices.insert_or_assign(bus.id, role->return_index);
    }
    return indices;
}

std::vector<daw::audio_graph::RenderSend> convert_sends(std::span<const project::SendAmount> sends,
                                                        const ReturnIndexMap& returns) {
    std::vector<daw::engine::TrackSendInput> inputs;
    inputs.reserve(sends.size());
    for (const project::SendAmount& send : sends) {
        const auto found = returns.find(send.target_bus_id);
        // A send to a bus without an entry is dropped, so the result can be shorter than the
        // input.
        if (found == returns.end()) continue;
        inputs.push_back({send.gain_db, found->second, send.post_fader});
    }
    return daw::engine::track_send_states_from_inputs(std::move(inputs));
}

void apply_strip(daw::mixer::Mixer& mixer, daw::core::AudioSourceId id, float gain_db, float pan, bool mute,
                 bool solo, std::span<const daw::audio_graph::RenderSend> sends) {
    mixer.set_track_gain_db(id, gain_db);
    mixer.set_track_pan(id, pan);
    mixer.set_track_mute(id, mute);
    mixer.set_track_solo(id, solo);
    mixer.set_track_sends(id, sends);
}

} // namespace korvanel::mixdown
