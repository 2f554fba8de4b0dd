#pragma once
// The MIDI mapping router: the compiled mappings of controllers (port,
// optional channel, controller number) to commands, parameters and macros,
// with MIDI learn and the MIDI monitor. `on_incoming` sees every incoming
// message and decides what it triggers and whether it is consumed or still
// reaches the tracks; parameter and macro values are only noted there and
// turned into intents, through range and soft takeover, once per worker cycle
// by `take_due_intents`. Generic over the parameter target, which the router
// only copies and hands to the value provider. Engine worker thread only;
// invalid mappings are dropped silently and nothing else fails.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "daw/midi/mapping_router_records.hpp"
#include "daw/midi/midi_message.hpp"
#include "daw/midi/takeover.hpp"

namespace daw::midi {

// What triggers a mapping. No device key: any port; no channel: any channel.
struct MappingSource {
    std::optional<std::string> device_key{};
    std::optional<std::uint8_t> channel{}; // 1 to 16 when valid
    std::uint8_t controller_number = 0;   // 0 to 127 when valid
    friend bool operator==(const MappingSource&, const MappingSource&) = default;
};

struct CommandTarget {
    std::string command{};
    friend bool operator==(const CommandTarget&, const CommandTarget&) = default;
};
template <typename Parameter>
struct ParameterTarget {
    Parameter parameter{};
    friend bool operator==(const ParameterTarget&, const ParameterTarget&) = default;
};
struct MacroTarget {
    std::string macro_id{};
    friend bool operator==(const MacroTarget&, const MacroTarget&) = default;
};
template <typename Parameter>
using MappingTarget = std::variant<CommandTarget, ParameterTarget<Parameter>, MacroTarget>;

// One mapping as the application hands it over, from the project or the
// global mappings.
template <typename Parameter>
struct MidiMappingEntry {
    std::string id{};
    std::optional<MappingSource> source{};
    std::optional<MappingTarget<Parameter>> target{};
    // "jump", "scaled"; anything else, or none, is pickup.
    std::optional<std::string> takeover{};
    std::optional<double> range_min{}; // none: 0
    std::optional<double> range_max{}; // none: 1
    bool invert = false;
    // Belongs to the project; shadows a global mapping with an equal source.
    bool project_scoped = false;
    friend bool operator==(const MidiMappingEntry&, const MidiMappingEntry&) = default;
};

template <typename Parameter>
struct CompiledMapping {
    std::string id{};
    std::optional<std::string> device_key{};
    MappingTarget<Parameter> target{};
    MappingRange range{};
    std::optional<std::uint8_t> channel{}; // 0 to 15
    bool invert = false;
    TakeoverMode mode = TakeoverMode::pickup;
    std::uint8_t controller_number = 0;
    friend bool operator==(const CompiledMapping&, const CompiledMapping&) = default;
};

template <typename Parameter>
struct MappingTargetIntent {
    std::string mapping_id{};
    Parameter target{};
    double normalized = 0.0;
    std::uint8_t raw_value = 0;
    friend bool operator==(const MappingTargetIntent&, const MappingTargetIntent&) = default;
};

template <typename Parameter>
struct DueIntents {
    std::vector<MappingTargetIntent<Parameter>> parameters{};
    std::vector<MacroIntent> macros{};
    friend bool operator==(const DueIntents&, const DueIntents&) = default;
};

// The parts of compiling and routing that do not depend on the target type.
namespace mapping_rules {

[[nodiscard]] TakeoverMode takeover_mode(const std::optional<std::string>& text) noexcept;
// A source with a channel outside 1 to 16 or a controller above 127 is invalid.
[[nodiscard]] bool valid_source(const MappingSource& source) noexcept;
// Which candidates survive: every project-scoped one, and a global one only
// when no project-scoped candidate has an equal source.
[[nodiscard]] std::vector<bool> kept_after_shadowing(const std::vector<const MappingSource*>& sources,
                                                     const std::vector<bool>& project_scoped);
// Controllers that reach the tracks even when a mapping used them: sustain,
// all sound off and all notes off.
[[nodiscard]] bool never_consumed(std::uint8_t controller) noexcept;
// The monitor's view of a note-off, note-on or control change; none for other kinds.
[[nodiscard]] std::optional<MonitorEvent> monitor_event(std::string_view device_key,
                                                        const MidiMessage::Voice& message, bool consumed);

} // namespace mapping_rules

template <typename Parameter>
class MidiMappingRouter {
public:
    using Clock = std::chrono::steady_clock;

    // Replaces the mappings, dropping invalid and shadowed entries, and resets
    // every per-mapping state; learn, monitor and the monitor batch stay.
    void set_mappings(const std::vector<MidiMappingEntry<Parameter>>& entries);

    // `device_key` is the input port's name; `from_control_port` whether that
    // port has the control role.
    [[nodiscard]] RouterOutput on_incoming(std::string_view device_key, const MidiMessage& message,
                                           bool from_control_port);

    // The values noted since the last call, through range and takeover.
    // `provider(const Parameter&)` answers the parameter's current normalized
    // value, or none when unknown.
    template <typename Provider>
    [[nodiscard]] DueIntents<Parameter> take_due_intents(Provider&& provider);

    [[nodiscard]] bool learn_active() const noexcept { return learn_active_; }
    void set_learn_active(bool active) noexcept { learn_active_ = active; }
    [[nodiscard]] bool monitor_enabled() const noexcept { return monitor_enabled_; }
    // Switching the monitor off drops the pending batch and forgets the last flush.
    void set_monitor_enabled(bool enabled) noexcept {
        monitor_enabled_ = enabled;
        if (!enabled) {
            monitor_.clear();
            last_monitor_flush_.reset();
        }
    }
    [[nodiscard]] const std::vector<MonitorEvent>& monitor_batch() const noexcept { return monitor_.events(); }
    [[nodiscard]] std::vector<MonitorEvent> take_monitor_batch() noexcept { return monitor_.take(); }
    [[nodiscard]] std::optional<Clock::time_point> last_monitor_flush() const noexcept { return last_monitor_flush_; }
    void set_last_monitor_flush(Clock::time_point at) noexcept { last_monitor_flush_ = at; }

    [[nodiscard]] const std::vector<CompiledMapping<Parameter>>& entries() const noexcept { return entries_; }

private:
    std::vector<CompiledMapping<Parameter>> entries_;
    std::vector<std::uint8_t> last_values_;   // command entries: the last value seen
    std::vector<TakeoverSlot> slots_;
    std::vector<std::optional<std::uint8_t>> pending_; // the latest value not yet taken, per entry
    std::size_t pending_count_ = 0;
    MonitorBatch monitor_;
    std::optional<Clock::time_point> last_monitor_flush_;
    bool learn_active_ = false;
    bool monitor_enabled_ = false;
};

// ---- implementation -------------------------------------------------------

template <typename Parameter>
void MidiMappingRouter<Parameter>::set_mappings(const std::vector<MidiMappingEntry<Parameter>>& entries) {
    std::vector<const MidiMappingEntry<Parameter>*> candidates;
    std::vector<const MappingSource*> sources;
    std::vector<bool> project_scoped;
    for (const auto& entry : entries) {
        if (!entry.source || !entry.target || !mapping_rules::valid_source(*entry.source)) continue;
        candidates.push_back(&entry);
        sources.push_back(&*entry.source);
        project_scoped.push_back(entry.project_scoped);
    }
    const std::vector<bool> kept = mapping_rules::kept_after_shadowing(sources, project_scoped);

    entries_.clear();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!kept[i]) continue;
        const auto& entry = *candidates[i];
        const MappingSource& source = *entry.source;
        entries_.push_back({
            .id = entry.id,
            .device_key = source.device_key,
            .target = *entry.target,
            .range = normalize_range(entry.range_min.value_or(0.0), entry.range_max.value_or(1.0)),
            .channel = source.channel ? std::optional<std::uint8_t>(*source.channel - 1) : std::nullopt,
            .invert = entry.invert,
            .mode = mapping_rules::takeover_mode(entry.takeover),
            .controller_number = source.controller_number,
        });
    }
    last_values_.assign(entries_.size(), 0);
    slots_.assign(entries_.size(), TakeoverSlot{});
    pending_.assign(entries_.size(), std::nullopt);
    pending_count_ = 0;
}

template <typename Parameter>
RouterOutput MidiMappingRouter<Parameter>::on_incoming(std::string_view device_key, const MidiMessage& message,
                                                       bool from_control_port) {
    RouterOutput output;
    const MidiMessage::Voice* voice = message.voice();
    if (!voice) return output;
    const auto d1 = voice->voice.data1;
    const auto d2 = static_cast<std::uint8_t>(voice->voice.value & 0xFF);
    const auto channel = voice->channel;

    if (from_control_port && voice->voice.kind == ChannelVoice::Kind::control_change) {
        bool handled = false;
        if (learn_active_) {
            learn_active_ = false;
            output.capture = LearnCapture{std::string(device_key), static_cast<std::uint8_t>(channel + 1), d1, d2};
            handled = true;
        }
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const auto& entry = entries_[i];
            if (entry.controller_number != d1) continue;
            if (entry.device_key && *entry.device_key != device_key) continue;
            if (entry.channel && *entry.channel != channel) continue;
            handled = true;
            if (const auto* command = std::get_if<CommandTarget>(&entry.target)) {
                const std::uint8_t previous = std::exchange(last_values_[i], d2);
                if (d2 > 63 && previous <= 63) output.triggers.push_back({entry.id, command->command});
            } else {
                if (!pending_[i]) ++pending_count_;
                pending_[i] = d2;
            }
        }
        output.consumed = handled && !mapping_rules::never_consumed(d1);
    }

    if (monitor_enabled_) {
        if (auto event = mapping_rules::monitor_event(device_key, *voice, output.consumed)) {
            monitor_.record(std::move(*event));
        }
    }
    return output;
}

template <typename Parameter>
template <typename Provider>
DueIntents<Parameter> MidiMappingRouter<Parameter>::take_due_intents(Provider&& provider) {
    DueIntents<Parameter> due;
    if (pending_count_ == 0) return due;
    pending_count_ = 0;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        const std::optional<std::uint8_t> raw = std::exchange(pending_[i], std::nullopt);
        if (!raw) continue;
        const auto& entry = entries_[i];
        const double value = apply_mapping_range(*raw, entry.invert, entry.range.minimum, entry.range.maximum);
        if (const auto* macro = std::get_if<MacroTarget>(&entry.target)) {
            if (const auto out = slots_[i].step(entry.mode, std::nullopt, value)) {
                due.macros.push_back({macro->macro_id, *out});
            }
        } else if (const auto* parameter = std::get_if<ParameterTarget<Parameter>>(&entry.target)) {
            const std::optional<double> current = provider(parameter->parameter);
            if (const auto out = slots_[i].step(entry.mode, current, value)) {
                due.parameters.push_back({entry.id, parameter->parameter, *out, *raw});
            }
        }
    }
    return due;
}

} // namespace daw::midi
