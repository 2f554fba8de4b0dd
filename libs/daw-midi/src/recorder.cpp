/*
 * Keeps held notes in a map until their note-off completes them, and converts controller-like
 * voice messages into recorded events. A note-on only stores its data, so a note that is never
 * released yields no record.
 */
#include "daw/midi/recorder.hpp"

#include <algorithm>

namespace daw::midi {

void Recorder::note_on(std::string_view port, std::uint8_t channel, std::uint8_t key, std::uint8_t velocity,
                       std::vector<std::string> track_ids, double beat) {
    held_.insert_or_assign(Key{std::string(port), channel, key}, HeldNote{beat, velocity, std::move(track_ids)});
}

std::optional<RecordedNote> Recorder::note_off(std::string_view port, std::uint8_t channel, std::uint8_t key,
                                               double beat) {
    // A tuple of views can be compared with the stored keys through std::less<>, so the lookup
    // builds no string.
    const auto found = held_.find(std::tuple<std::string_view, std::uint8_t, std::uint8_t>(port, channel, key));
    if (found == held_.end()) return std::nullopt;
    // The contents must be moved out before the erase destroys the entry.
    HeldNote held = std::move(found->second);
    held_.erase(found);
    // A note-off at or before its note-on still records a note one can see.
    const double length = std::max(beat - held.start_beat, kMinimumLengthBeats);
    // Held from beat 4 to 4.5, the length is 0.5; released at beat 4, it is 1/64.
    return RecordedNote{held.start_beat, length, held.velocity, std::move(held.track_ids)};
}

std::optional<RecordedControlEvent> RecordedControlEvent::from_voice(std::vector<std::string> track_ids,
                                                                     const ChannelVoice& voice, double beat) {
    using VoiceKind = ChannelVoice::Kind;
    switch (voice.kind) {
    case VoiceKind::control_change:
        return RecordedControlEvent{std::move(track_ids), beat, voice.value, Kind::control_change, voice.data1};
    case VoiceKind::pitch_bend:
        return RecordedControlEvent{std::move(track_ids), beat, voice.value, Kind::pitch_bend, 0};
    case VoiceKind::channel_pressure:
        // Channel pressure carries its single data byte in data1, not in value.
        return RecordedControlEvent{std::move(track_ids), beat, voice.data1, Kind::channel_pressure, 0};
    default:
        return std::nullopt;
    }
}

} // namespace daw::midi
