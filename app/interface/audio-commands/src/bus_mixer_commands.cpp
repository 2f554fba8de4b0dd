/*
 * Turns mixer changes for the master, the return buses and the folder buses into engine commands
 * and sends them. A bus index is first checked and turned into a source id, so an index out of
 * range is answered with an error string and no command is built. The master has a fixed id and
 * skips that step. Changes that name further buses, such as sends and a folder's parent, have
 * those checked too before the send. A change of parent also goes through the parent tree kept in
 * the engine state.
 */
#include "korvanel/audio_commands/bus_mixer_commands.hpp"

#include "bus_targets.hpp"
#include "daw/engine/source_ids.hpp"
#include "daw/mixer/channel_strip.hpp"
#include "korvanel/audio_engine/retrying_command_sender.hpp"

namespace korvanel::audio_commands {

namespace {

using audio_engine::AudioEngineState;
using audio_engine::MasterCommand;
using audio_engine::send_whole;
using daw::core::AudioSourceId;

// The bus's source id, or the refusal of an index that names no bus.
std::expected<AudioSourceId, std::string> return_bus(std::uint8_t index) {
    // The check has to come before the id is made: index 15 yields an id, while 16 yields the
    // range error and never reaches `return_bus_id`.
    if (auto checked = check_return_bus(index); !checked) return std::unexpected(std::move(checked.error()));
    return daw::engine::return_bus_id(index);
}

// Same as `return_bus`, but for folder buses, whose ids come from a function of their own. The two
// must not be swapped, since both take a plain index and index 3 is valid for either kind.
std::expected<AudioSourceId, std::string> folder_bus(std::uint8_t index) {
    if (auto checked = check_folder_bus(index); !checked) return std::unexpected(std::move(checked.error()));
    return daw::engine::folder_bus_id(index);
}

// A parent that names no bus, or the folder itself, would leave the folder
// under the master without a word; it is refused instead, and so is one that
// closes a longer loop (see `FolderParentTree`).
std::expected<void, std::string> check_parent(std::uint8_t folder_index, std::optional<std::uint8_t> parent_index) {
    // No parent puts the folder directly under the master, so there is nothing to compare.
    if (!parent_index) return {};
    if (auto checked = check_folder_bus(*parent_index); !checked) return checked;
    // Only the direct loop is caught here, for example folder 3 with parent 3. Folder 3 under 5
    // while 5 is under 3 passes this test.
    if (*parent_index == folder_index) {
        return std::unexpected("folder bus cannot be its own parent: " + std::to_string(folder_index));
    }
    return {};
}

// Sends the command `make` builds for the bus, once its index is known to be valid.
template <typename Make>
std::expected<void, std::string> send_to_bus(AudioEngineState& state, std::expected<AudioSourceId, std::string> bus,
                                             Make&& make) {
    // A refused index ends here with its own message; `make` is not called, so a builder that
    // moves its captures leaves them untouched.
    if (!bus) return std::unexpected(std::move(bus.error()));
    return send_whole(state, make(*bus));
}

} // namespace

std::expected<void, std::string> set_master_gain_db(AudioEngineState& state, float gain_db) {
    // The master gain is sent as a linear factor, so the decibels are converted here. The bus gain
    // commands below carry decibels instead.
    return send_whole(state, MasterCommand::SetMasterGain{daw::mixer::gain_db_to_linear(gain_db)});
}

std::expected<void, std::string> set_master_mute(AudioEngineState& state, bool mute) {
    // The master is muted with the same command as a bus, told apart only by its source id.
    return send_whole(state, MasterCommand::SetTrackMute{mute, daw::engine::kMasterBusSourceId});
}

std::expected<void, std::string> set_return_bus_gain(AudioEngineState& state, std::uint8_t return_index, float gain_db) {
    return send_to_bus(state, return_bus(return_index),
                       [&](AudioSourceId id) { return MasterCommand::SetTrackGainDbAt{gain_db, 0, id}; });
}

std::expected<void, std::string> set_return_bus_pan(AudioEngineState& state, std::uint8_t return_index, float pan) {
    return send_to_bus(state, return_bus(return_index),
                       [&](AudioSourceId id) { return MasterCommand::SetTrackPanAt{pan, 0, id}; });
}

std::expected<void, std::string> set_return_bus_mute(AudioEngineState& state, std::uint8_t return_index, bool mute) {
    return send_to_bus(state, return_bus(return_index),
                       [&](AudioSourceId id) { return MasterCommand::SetTrackMute{mute, id}; });
}

std::expected<void, std::string> set_folder_bus_gain(AudioEngineState& state, std::uint8_t folder_index, float gain_db) {
    return send_to_bus(state, folder_bus(folder_index),
                       [&](AudioSourceId id) { return MasterCommand::SetTrackGainDbAt{gain_db, 0, id}; });
}

std::expected<void, std::string> set_folder_bus_pan(AudioEngineState& state, std::uint8_t folder_index, float pan) {
    return send_to_bus(state, folder_bus(folder_index),
                       [&](AudioSourceId id) { return MasterCommand::SetTrackPanAt{pan, 0, id}; });
}

std::expected<void, std::string> set_folder_bus_mute(AudioEngineState& state, std::uint8_t folder_index, bool mute) {
    return send_to_bus(state, folder_bus(folder_index),
                       [&](AudioSourceId id) { return MasterCommand::SetTrackMute{mute, id}; });
}

std::expected<void, std::string> set_folder_bus_solo(AudioEngineState& state, std::uint8_t folder_index, bool solo) {
    return send_to_bus(state, folder_bus(folder_index),
                       [&](AudioSourceId id) { return MasterCommand::SetTrackSolo{solo, id}; });
}

std::expected<void, std::string> set_folder_bus_sends(AudioEngineState& state, std::uint8_t folder_index,
                                                      std::vector<daw::engine::TrackSendInput> sends) {
    // Checked ahead of the sends so that a bad folder index is the error reported when both are
    // wrong. `folder_bus` repeats the check below when it makes the id.
    if (auto checked = check_folder_bus(folder_index); !checked) return checked;
    // A single send to a return bus above 15 refuses the whole list, and the folder's sends are
    // not changed in part.
    if (auto checked = check_send_targets(sends); !checked) return checked;
    return send_to_bus(state, folder_bus(folder_index), [&](AudioSourceId id) {
        // The list is moved out, so this builder may run only once; `send_to_bus` calls it at most
        // once.
        return MasterCommand::SetTrackSends{id, daw::engine::track_send_states_from_inputs(std::move(sends))};
    });
}

std::expected<void, std::string> set_folder_bus_parent(AudioEngineState& state, std::uint8_t folder_index,
                                                       std::optional<std::uint8_t> parent_index) {
    // The folder's own index is checked before its parent, and both before the parent tree is
    // touched, so the tree is handed only indexes from 0 to 15 or no parent.
    if (auto checked = check_folder_bus(folder_index); !checked) return checked;
    if (auto checked = check_parent(folder_index, parent_index); !checked) return checked;
    // The send is handed to the parent tree as a callback instead of being made first, which
    // leaves the tree to refuse a loop before the engine hears of it. The engine epoch goes along
    // with the change.
    return state.folder_parents().set(state.engine_epoch(), folder_index, parent_index, [&] {
        // The source id is ignored because this command names the folder by its index; going
        // through `send_to_bus` keeps the sending path the same as for the other changes.
        return send_to_bus(state, folder_bus(folder_index),
                           [&](AudioSourceId) { return MasterCommand::SetFolderParent{folder_index, parent_index}; });
    });
}

} // namespace korvanel::audio_commands
