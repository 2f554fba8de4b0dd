/*
 * Turns a clip's notes into the bytes of a one-track file. A kept note becomes an on and an off
 * event at absolute ticks; once they are sorted, encode_clip_smf walks them and writes the gap to
 * the previous event as the delta. The tempo comes first, at tick 0, and the end marker sits on
 * the last event's tick.
 */
#include "korvanel/midi_file/clip_smf_writer.hpp"

#include "korvanel/midi_file/smf_writer.hpp"
#include "tick_arithmetic.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace korvanel::midi_file {
namespace {

struct ClipEvent {
    std::uint64_t tick = 0;
    std::uint32_t order = 0; // 0 note-off, 1 note-on
    std::uint8_t key = 0;
    std::uint8_t velocity = 0;
    bool on = false;
};

// Beats to ticks, rounded half away from zero and saturated into the u64
// range; a non-number gives 0.
std::uint64_t beats_to_ticks(double beats) {
    const double ticks = std::round(beats * clip_ticks_per_quarter);
    if (!(ticks > 0.0)) return 0;
    // This is 2^64: converting a double that large to a 64-bit integer is undefined, so the limit
    // is tested before the cast.
    if (ticks >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ticks);
}

// NaN and tempos below 1 count as 1 BPM, which rules out a division by zero. The result is held
// within 24 bits, the size of a tempo event's value; 120 BPM gives 500000.
std::uint32_t microseconds_per_quarter(float tempo_bpm) {
    const double bpm = std::isnan(tempo_bpm) || tempo_bpm < 1.0F ? 1.0 : static_cast<double>(tempo_bpm);
    const double rounded = std::round(60'000'000.0 / bpm);
    return static_cast<std::uint32_t>(std::clamp(rounded, 1.0, 16'777'215.0));
}

std::string encode_failure(const std::string& why) { return "Failed to encode MIDI: " + why; }

} // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_clip_smf(std::span<const MidiFileNote> notes,
                                                                      float tempo_bpm) {
    std::vector<ClipEvent> events;
    events.reserve(notes.size() * 2);
    for (const MidiFileNote& note : notes) {
        if (note.pitch >= 128 || note.start_beat < 0.0) continue;
        const std::uint64_t start = beats_to_ticks(note.start_beat);
        // A zero, negative or NaN length becomes one tick, because the sort puts offs first at
        // equal ticks and would place such an off before its own note-on.
        const std::uint64_t length = std::max<std::uint64_t>(beats_to_ticks(std::max(note.length_beats, 0.0)), 1);
        // A note-on with velocity 0 reads as a note-off, hence the lower bound of 1.
        const auto velocity = static_cast<std::uint8_t>(std::clamp<int>(note.velocity, 1, 127));
        events.push_back({start, 1, note.pitch, velocity, true});
        events.push_back({saturating_add(start, length), 0, note.pitch, velocity, false});
    }
    // If a key ends at tick 480 and starts again there, on before off would end the new note at
    // once. Ascending ticks also keep the unsigned subtraction below from wrapping.
    std::stable_sort(events.begin(), events.end(), [](const ClipEvent& a, const ClipEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });

    SmfTrackWriter track;
    const std::uint32_t tempo = microseconds_per_quarter(tempo_bpm);
    const std::array<std::uint8_t, 3> tempo_bytes{static_cast<std::uint8_t>(tempo >> 16),
                                                  static_cast<std::uint8_t>(tempo >> 8),
                                                  static_cast<std::uint8_t>(tempo)};
    track.meta(0, 0x51, tempo_bytes);
    std::uint64_t previous = 0;
    for (const ClipEvent& event : events) {
        const std::uint64_t delta = event.tick - previous;
        // Clamping the delta would move this event and every later one.
        if (delta > max_smf_quantity) {
            return std::unexpected(encode_failure("delta time " + std::to_string(delta) + " exceeds 268435455"));
        }
        previous = event.tick;
        if (event.on) {
            track.channel(static_cast<std::uint32_t>(delta), 0x90, event.key, event.velocity);
        } else {
            track.channel(static_cast<std::uint32_t>(delta), 0x80, event.key, std::uint8_t{64});
        }
    }
    track.end_of_track(0);

    const std::array<SmfTrackWriter, 1> tracks{std::move(track)};
    auto bytes = write_smf(0, clip_ticks_per_quarter, tracks);
    if (!bytes) return std::unexpected(encode_failure(bytes.error().display()));
    return std::move(*bytes);
}

} // namespace korvanel::midi_file
