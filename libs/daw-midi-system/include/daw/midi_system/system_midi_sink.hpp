#pragma once
// The MidiSink over the system MIDI layer: one output connection (its own
// client "daw-midi-system") per port name, opened on first use and kept for
// the sink's lifetime, and one long-lived listing client
// "daw-midi-system-list" for broadcasts and for deciding when to retry.
// Owned by the MIDI output worker thread alone; no lock. Failures are
// printed, never returned, on standard error:
//   "[midi] open output failed for '{}': {}\n" (port name, reason, such as
//   "output port not found: {}"), once per attempt; a failed name is
//   attempted again only after 1 s, or sooner when a listing finds the
//   system's port list changed;
//   "[midi] list output ports failed: {}\n" when a broadcast cannot list.
// The application's own ports are never listed, opened or broadcast to.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "daw/midi/midi_sink.hpp"
#include "daw/midi_system/midi_port_layer.hpp"

namespace daw::midi_system {

class SystemMidiSink final : public midi::MidiSink {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    static constexpr std::chrono::seconds kRetryAfter{1};

    explicit SystemMidiSink(std::shared_ptr<MidiPortLayer> layer, Clock now = &std::chrono::steady_clock::now);
    // Over the system's MIDI layer (rtmidi_port_layer.hpp).
    [[nodiscard]] static std::unique_ptr<SystemMidiSink> open_system();

    void ensure_port(std::string_view port) override;
    // Lists and opens the ports once, then sends the 64 messages.
    void panic_all() override;

    // Names with an open connection, in the order they were opened.
    [[nodiscard]] std::vector<std::string> open_ports() const;

protected:
    void write_to(std::string_view port, midi::MidiBytes bytes) override;
    void write_to_all(midi::MidiBytes bytes) override;

private:
    // Lets the maps be searched by a string_view without building a string.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
    };
    template <typename Value>
    using NameMap = std::unordered_map<std::string, Value, NameHash, std::equal_to<>>;

    struct Failure {
        TimePoint at;
        std::uint64_t listing_generation = 0;
    };

    // Lists the output ports through the listing client, creating it when
    // needed; the error text when that fails.
    [[nodiscard]] std::optional<std::string> refresh_listing();
    void ensure_broadcast_ports();
    void ensure_port_listed(std::string_view port, bool listing_is_fresh);
    [[nodiscard]] std::expected<std::unique_ptr<MidiOutputClient>, std::string> open_connection(
        std::string_view port, bool listing_is_fresh);
    void send_to_every_connection(midi::MidiBytes bytes);

    std::shared_ptr<MidiPortLayer> layer_;
    Clock now_;
    std::unique_ptr<MidiOutputClient> lister_;
    std::vector<std::string> listed_; // the last listing, own ports removed
    std::uint64_t listing_generation_ = 0;
    std::vector<std::pair<std::string, std::unique_ptr<MidiOutputClient>>> connections_;
    NameMap<std::size_t> connection_index_;
    NameMap<Failure> failures_;
};

} // namespace daw::midi_system
