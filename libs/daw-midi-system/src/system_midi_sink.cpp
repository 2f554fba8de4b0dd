/*
 * Sends MIDI to system output ports, opening a connection the first time a port is needed and
 * keeping it for later messages. A send to one port opens just that port, while a broadcast or
 * panic first tries to open the listed ports and then writes to all open connections. A separate
 * listing client tracks which ports exist, and its generation counter, together with a retry
 * delay, limits how often a failed port is tried again. Nothing here locks, so calls must not
 * overlap.
 */
#include "daw/midi_system/system_midi_sink.hpp"
#include "daw/core/diagnostic_line.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "daw/midi_system/rtmidi_port_layer.hpp"
#include "port_naming.hpp"

namespace daw::midi_system {
namespace {

std::string not_found(std::string_view port) { return "output port not found: " + std::string(port); }

} // namespace

SystemMidiSink::SystemMidiSink(std::shared_ptr<MidiPortLayer> layer, Clock now)
    : layer_(std::move(layer)), now_(std::move(now)) {}

std::unique_ptr<SystemMidiSink> SystemMidiSink::open_system() {
    return std::make_unique<SystemMidiSink>(system_midi_port_layer());
}

std::vector<std::string> SystemMidiSink::open_ports() const {
    std::vector<std::string> names;
    for (const auto& [name, connection] : connections_) names.push_back(name);
    return names;
}

void SystemMidiSink::ensure_port(std::string_view port) { ensure_port_listed(port, false); }

// `listing_is_fresh` says the caller has just refreshed the listing, which spares one refresh per
// port in a broadcast.
void SystemMidiSink::ensure_port_listed(std::string_view port, bool listing_is_fresh) {
    if (connection_index_.contains(port)) return;
    if (const auto failure = failures_.find(port); failure != failures_.end()) {
        if (!listing_is_fresh) listing_is_fresh = !refresh_listing();
        const bool waited = now_() - failure->second.at >= kRetryAfter;
        // A failed port is skipped while the delay runs and the listing is unchanged. A changed
        // listing allows a retry at once, since the port may have just appeared.
        if (!waited && failure->second.listing_generation == listing_generation_) return;
    }
    auto connection = open_connection(port, listing_is_fresh);
    std::string name(port);
    if (!connection) {
        daw::core::print_diagnostic("[midi] open output failed for '" + name + "': " + connection.error() + "\n");
        // Overwrites an older failure, so the delay starts again after each failed attempt.
        failures_.insert_or_assign(std::move(name), Failure{now_(), listing_generation_});
        return;
    }
    if (const auto failure = failures_.find(port); failure != failures_.end()) failures_.erase(failure);
    // The index is taken before the append, so it is the new connection's position: with two open,
    // the third gets 2. Entries are only appended, which keeps stored positions valid.
    connection_index_.emplace(name, connections_.size());
    connections_.emplace_back(std::move(name), std::move(*connection));
}

std::expected<std::unique_ptr<MidiOutputClient>, std::string> SystemMidiSink::open_connection(std::string_view port,
                                                                                             bool listing_is_fresh) {
    // The listing client answers "not found" without the cost of a client of its own.
    const bool listed = listing_is_fresh || !refresh_listing();
    // If the listing itself failed, its names prove nothing, so the attempt goes on with a client
    // of its own.
    if (listed && !find_port(listed_, port)) return std::unexpected(not_found(port));

    auto client = layer_->create_output_client(kConnectionClientName);
    if (!client) return std::unexpected(std::move(client.error()));
    // Looked up again because connect takes an index into this client's own unfiltered list, which
    // can differ from the filtered `listed_`.
    const std::optional<std::size_t> index = find_port((*client)->port_names(), port);
    if (!index) return std::unexpected(not_found(port));
    if (auto connected = (*client)->connect(*index); !connected) return std::unexpected(std::move(connected.error()));
    return std::move(*client);
}

// Returns the error, or none on success. The listing client is kept once created; a failed
// creation is tried again at the next call.
std::optional<std::string> SystemMidiSink::refresh_listing() {
    if (!lister_) {
        auto lister = layer_->create_output_client(kListingClientName);
        if (!lister) return std::move(lister.error());
        lister_ = std::move(*lister);
    }
    std::vector<std::string> listed = without_own_ports(lister_->port_names());
    if (listed != listed_) {
        listed_ = std::move(listed);
        ++listing_generation_;
    }
    return std::nullopt;
}

void SystemMidiSink::ensure_broadcast_ports() {
    if (const auto error = refresh_listing()) {
        daw::core::print_diagnostic("[midi] list output ports failed: " + *error + "\n");
        // Ports that are already open still get the broadcast, as the callers go on to send.
        return;
    }
    // ensure_port may not change the listing, but copy it: it is the order to open in.
    const std::vector<std::string> listed = listed_;
    for (const std::string& name : listed) {
        if (!name.empty()) ensure_port_listed(name, true);
    }
}

void SystemMidiSink::write_to(std::string_view port, midi::MidiBytes bytes) {
    ensure_port(port);
    // Still absent if opening failed or was skipped; the message is then dropped.
    if (const auto found = connection_index_.find(port); found != connection_index_.end()) {
        connections_[found->second].second->send(bytes);
    }
}

void SystemMidiSink::write_to_all(midi::MidiBytes bytes) {
    ensure_broadcast_ports();
    send_to_every_connection(bytes);
}

void SystemMidiSink::send_to_every_connection(midi::MidiBytes bytes) {
    for (auto& [name, connection] : connections_) connection->send(bytes);
}

// Opens the listed ports first so that they are silenced too, then sends 32 messages to each
// connection: two controllers on each of 16 channels.
void SystemMidiSink::panic_all() {
    ensure_broadcast_ports();
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        const auto status = static_cast<std::uint8_t>(0xB0 | channel);
        send_to_every_connection(std::array<std::uint8_t, 3>{status, midi::kAllNotesOffController, 0});
        send_to_every_connection(std::array<std::uint8_t, 3>{status, midi::kAllSoundOffController, 0});
    }
}

} // namespace daw::midi_system
