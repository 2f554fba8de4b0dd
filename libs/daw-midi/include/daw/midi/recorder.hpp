#pragma once
// The MIDI input recorder: pairs each note-on with its note-off while
// recording, and turns controller-like voice messages into recorded controller
// events. Held notes are keyed by input port, channel and key, so the same key
// held on two channels or from two ports records two notes. Engine worker
// thread only; nothing fails (a note-off with no held note records nothing).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "daw/midi/midi_message.hpp"

namespace daw::midi {

struct RecordedNote {
    double start_beat = 0.0;
    double length_beats = 0.0;
    std::uint8_t velocity = 0;
    std::vector<std::string> track_ids{};

    friend bool operator==(const RecordedNote&, const RecordedNote&) = default;
};

struct RecordedControlEvent {
    enum class Kind : std::uint8_t { control_change = 0, pitch_bend = 1, channel_pressure = 2 };

    std::vector<std::string> track_ids{};
    double beat = 0.0;
    std::uint16_t value = 0;
    Kind kind = Kind::control_change;
    std::uint8_t controller = 0; // 0 unless a control change

    // Control change, pitch bend (the 14-bit value) and channel pressure; none
    // for any other kind.
    [[nodiscard]] static std::optional<RecordedControlEvent> from_voice(std::vector<std::string> track_ids,
                                                                        const ChannelVoice& voice, double beat);

    friend bool operator==(const RecordedControlEvent&, const RecordedControlEvent&) = default;
};

class Recorder {
public:
    // The shortest recorded note, also the length of one ending where it began.
    static constexpr double kMinimumLengthBeats = 1.0 / 64.0;

    struct HeldNote {
        double start_beat = 0.0;
        std::uint8_t velocity = 0;
        std::vector<std::string> track_ids{};
    };

    // Holds the note, replacing (and discarding) one still held under the same
    // port, channel and key.
    void note_on(std::string_view port, std::uint8_t channel, std::uint8_t key, std::uint8_t velocity,
                 std::vector<std::string> track_ids, double beat);
    // The held note with its length (at least kMinimumLengthBeats), or none.
    [[nodiscard]] std::optional<RecordedNote> note_off(std::string_view port, std::uint8_t channel, std::uint8_t key,
                                                       double beat);
    void clear() noexcept { held_.clear(); }
    [[nodiscard]] std::size_t held_count() const noexcept { return held_.size(); }

private:
    using Key = std::tuple<std::string, std::uint8_t, std::uint8_t>;
    std::map<Key, HeldNote, std::less<>> held_;
};

} // namespace daw::midi
