/*
 * Stateless rules for mappings: how their texts and sources are read, which of them survive
 * shadowing, which controllers must still reach the tracks, and how a message is shown to the
 * monitor.
 */
#include "daw/midi/midi_mapping_router.hpp"

#include <set>
#include <tuple>

namespace daw::midi::mapping_rules {

// An absent text equals neither word, so it ends as pickup, just like an unknown spelling.
TakeoverMode takeover_mode(const std::optional<std::string>& text) noexcept {
    if (text == "jump") return TakeoverMode::jump;
    if (text == "scaled") return TakeoverMode::scaled;
    return TakeoverMode::pickup;
}

// Mapping channels run from 1 to 16, unlike the 0 to 15 of messages; an absent channel is valid.
bool valid_source(const MappingSource& source) noexcept {
    const bool channel_ok = !source.channel || (*source.channel >= 1 && *source.channel <= 16);
    return channel_ok && source.controller_number <= 127;
}

// Two passes, so a project mapping shadows an equal global one wherever either stands in the list.
// `project_scoped` must have an entry for each source.
std::vector<bool> kept_after_shadowing(const std::vector<const MappingSource*>& sources,
                                       const std::vector<bool>& project_scoped) {
    using Key = std::tuple<const std::optional<std::string>&, const std::optional<std::uint8_t>&, std::uint8_t>;
    // The key only refers to the source's fields; the transparent comparator lets contains() use
    // it without copying strings.
    const auto key = [](const MappingSource& s) { return Key{s.device_key, s.channel, s.controller_number}; };
    std::set<std::tuple<std::optional<std::string>, std::optional<std::uint8_t>, std::uint8_t>, std::less<>>
        project_keys;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (project_scoped[i]) project_keys.insert(key(*sources[i]));
    }
    std::vector<bool> kept(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        kept[i] = project_scoped[i] || !project_keys.contains(key(*sources[i]));
    }
    return kept;
}

// Sustain, All Sound Off and All Notes Off.
bool never_consumed(std::uint8_t controller) noexcept {
    return controller == 64 || controller == 120 || controller == 123;
}

std::optional<MonitorEvent> monitor_event(std::string_view device_key, const MidiMessage::Voice& message,
                                          bool consumed) {
    using Kind = ChannelVoice::Kind;
    const ChannelVoice& voice = message.voice;
    const auto value = static_cast<std::uint8_t>(voice.value & 0xFF);
    MonitorKind kind = MonitorKind::cc;
    std::uint8_t shown = value;
    switch (voice.kind) {
    case Kind::note_off:
        kind = MonitorKind::note_off;
        shown = 0;
        break;
    case Kind::note_on:
        // By MIDI convention a note-on with velocity 0 is a release.
        kind = value == 0 ? MonitorKind::note_off : MonitorKind::note_on;
        break;
    case Kind::control_change:
        break;
    default:
        return std::nullopt;
    }
    return MonitorEvent{.device_key = std::string(device_key),
                        .channel = static_cast<std::uint8_t>(message.channel + 1),
                        .kind = kind,
                        .number = voice.data1,
                        .value = shown,
                        .routed_to = consumed ? MonitorRoute::control : MonitorRoute::track};
}

} // namespace daw::midi::mapping_rules
