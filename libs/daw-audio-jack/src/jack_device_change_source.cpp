/*
 * Follows the physical audio ports of a JACK server and calls `notify_` when they change. `start`
 * holds the client while it builds the source, and `activate` counts the ports already there by
 * owning client before it sets the callbacks and activates. The registration callbacks then keep
 * those counts under `mutex_` and notify after releasing it. The destructor closes the client
 * while the counts, mutex and notifier still exist, as the callbacks use all three.
 */
#include "jack_device_change_source.hpp"

#include <cstring>

namespace daw::audio_jack {

namespace {

// Null is accepted because a port id may no longer resolve to a port. A physical MIDI port has the
// flag but fails the type test.
bool is_physical_audio(const jack_port_t* port) {
    return port != nullptr && (jack_port_flags(port) & JackPortIsPhysical) != 0 &&
           std::strcmp(jack_port_type(port), JACK_DEFAULT_AUDIO_TYPE) == 0;
}

} // namespace

JackDeviceChangeSource::JackDeviceChangeSource(JackClient client, audio_device::DeviceChangeNotify notify)
    : client_(std::move(client)), handle_(client_.get()), notify_(std::move(notify)) {
    gate_ = client_.callback_gate(this);
    client_.on_server_shutdown(&server_shut_down);
}

std::expected<std::unique_ptr<JackDeviceChangeSource>, std::string> JackDeviceChangeSource::start(
    JackClient client, audio_device::DeviceChangeNotify notify) {
    // Declared outside the block below, so a source that fails to activate is destroyed after
    // `in_use` is gone: its destructor calls `close()`, which must not run under a hold.
    std::unique_ptr<JackDeviceChangeSource> source;
    std::expected<void, std::string> started;
    {
        // Held while it is set up; released before a failed source closes it.
        const auto in_use = client.use();
        if (!in_use) return std::unexpected("the JACK server went away");
        source.reset(new JackDeviceChangeSource(std::move(client), std::move(notify)));
        started = source->activate();
    }
    if (!started) return std::unexpected(std::move(started.error()));
    return source;
}

std::expected<void, std::string> JackDeviceChangeSource::activate() {
    jack_client_t* c = handle_;
    // The result is null when no port matches, hence the test in the loop. A client "system" with
    // two capture and two playback ports ends with a count of 4.
    const char** ports = jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical);
    for (std::size_t i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
        ++physical_ports_owned_[port_client_name(ports[i])];
    }
    jack_free(ports);
    // JACK takes these callbacks only while the client is inactive, so both come before
    // `jack_activate`.
    if (jack_set_port_registration_callback(c, &port_registration, gate_) != 0 ||
        jack_set_client_registration_callback(c, &client_registration, gate_) != 0) {
        return std::unexpected("cannot set the JACK registration callbacks");
    }
    if (jack_activate(c) != 0) return std::unexpected("cannot activate the JACK device-change client");
    return {};
}

JackDeviceChangeSource::~JackDeviceChangeSource() {
    client_.close(); // deactivates; no callback runs once this returns
}

void JackDeviceChangeSource::port_registration(jack_port_id_t port, int registered, void* gate) noexcept {
    const JackCallbackGate::Pass pass(gate);
    auto* source = pass.owner<JackDeviceChangeSource>();
    if (source == nullptr) return;
    auto& s = *source;
    const jack_port_t* p = jack_port_by_id(s.handle_, port);
    if (!is_physical_audio(p)) return;
    {
        std::lock_guard lock(s.mutex_);
        // A client seen for the first time starts at 0, so its first port makes the count 1.
        s.physical_ports_owned_[port_client_name(jack_port_name(p))] += registered != 0 ? 1 : -1;
    }
    s.notify_();
}

void JackDeviceChangeSource::client_registration(const char* name, int registered, void* gate) noexcept {
    const JackCallbackGate::Pass pass(gate);
    auto* source = pass.owner<JackDeviceChangeSource>();
    if (source == nullptr || registered != 0) return; // a new client owns no ports yet; its ports report themselves
    auto& s = *source; // a new client owns no ports yet; its ports report themselves
    bool owned_ports = false;
    {
        std::lock_guard lock(s.mutex_);
        // A count of 0 means that each port has already been reported as it went, so the entry is
        // dropped without another notice.
        if (auto found = s.physical_ports_owned_.find(name); found != s.physical_ports_owned_.end()) {
            owned_ports = found->second > 0;
            s.physical_ports_owned_.erase(found);
        }
    }
    if (owned_ports) s.notify_();
}

// Gets the owner itself and not the gate, so there is no pass to take.
void JackDeviceChangeSource::server_shut_down(void* owner) noexcept { static_cast<JackDeviceChangeSource*>(owner)->notify_(); }

} // namespace daw::audio_jack
