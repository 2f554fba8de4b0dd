#pragma once
// Due MIDI-mapping values as audio-thread changes: a track's gain or pan
// ("gain", "pan") on the source that carries them, or a plug-in parameter
// ("pluginParam" with a parameter id), always at offset 0 of the next block;
// every other kind, and a target the installed project cannot resolve, gives
// no command. A value the full command ring refuses is kept per mapping (a
// later value of the same mapping replaces it) and sent again, before the
// newer ones, in the next cycle, so a knob's last position always arrives.
// Engine worker thread only.

#include "korvanel/engine_worker/playback_session_port.hpp"

#include "daw/engine/audio_engine.hpp"
#include "daw/engine/master_command.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace korvanel::engine_worker {

[[nodiscard]] std::optional<daw::engine::MasterCommand> mapping_master_command(const MappingTargetIntent& intent,
                                                                             const PlaybackSessionPort& session);

class PendingMappingValues {
public:
    // Sends the kept values, then `due` in order, with `engine`'s `send`;
    // values refused by the full ring are kept, others dropped.
    void send(daw::engine::AudioEngine& engine, const PlaybackSessionPort& session,
              std::vector<MappingTargetIntent> due);
    // Without an engine nothing is kept.
    void clear() noexcept { kept_.clear(); }

    [[nodiscard]] std::size_t size() const noexcept { return kept_.size(); }

private:
    std::vector<MappingTargetIntent> kept_;
};

} // namespace korvanel::engine_worker
