#include "jack_device_change_source.hpp"

#include <cstring>

namespace daw::audio_jack {

namespace {

bool is_physical_audio(const jack_port_t* port) {
    return port != nullptr && (jack_port_flags(port) & JackPortIsPhysical) != 0 &&
           std::strcmp(jack_port_type(port), JACK_DEFAULT_AUDIO_TYPE) == 0;
}

} // namespace

JackDeviceChangeSource::JackDeviceChangeSource(jack_client_t* client, audio_device::DeviceChangeNotify notify)
    : client_(client), notify_(std::move(notify)) {}

std::expected<std::unique_ptr<JackDeviceChangeSource>, std::string> JackDeviceChangeSource::start(
    JackClient client, audio_device::DeviceChangeNotify notify) {
    std::unique_ptr<JackDeviceChangeSource> source(new JackDeviceChangeSource(client.release(), std::move(notify)));
    jack_client_t* c = source->client_;
    const char** ports = jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical);
    for (std::size_t i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
        ++source->physical_ports_owned_[port_client_name(ports[i])];
    }
    jack_free(ports);
    if (jack_set_port_registration_callback(c, &port_registration, source.get()) != 0 ||
        jack_set_client_registration_callback(c, &client_registration, source.get()) != 0) {
        return std::unexpected("cannot set the JACK registration callbacks");
    }
    jack_on_info_shutdown(c, &server_shut_down, source.get());
    if (jack_activate(c) != 0) return std::unexpected("cannot activate the JACK device-change client");
    source->activated_ = true;
    return source;
}

JackDeviceChangeSource::~JackDeviceChangeSource() {
    if (activated_ && !server_gone_.load()) jack_deactivate(client_);
    jack_client_close(client_); // no callback runs once this returns
}

void JackDeviceChangeSource::port_registration(jack_port_id_t port, int registered, void* self) noexcept {
    auto& s = *static_cast<JackDeviceChangeSource*>(self);
    const jack_port_t* p = jack_port_by_id(s.client_, port);
    if (!is_physical_audio(p)) return;
    {
        std::lock_guard lock(s.mutex_);
        s.physical_ports_owned_[port_client_name(jack_port_name(p))] += registered != 0 ? 1 : -1;
    }
    s.notify_();
}

void JackDeviceChangeSource::client_registration(const char* name, int registered, void* self) noexcept {
    auto& s = *static_cast<JackDeviceChangeSource*>(self);
    if (registered != 0) return; // a new client owns no ports yet; its ports report themselves
    bool owned_ports = false;
    {
        std::lock_guard lock(s.mutex_);
        if (auto found = s.physical_ports_owned_.find(name); found != s.physical_ports_owned_.end()) {
            owned_ports = found->second > 0;
            s.physical_ports_owned_.erase(found);
        }
    }
    if (owned_ports) s.notify_();
}

void JackDeviceChangeSource::server_shut_down(jack_status_t, const char*, void* self) noexcept {
    auto& s = *static_cast<JackDeviceChangeSource*>(self);
    s.server_gone_.store(true);
    s.notify_();
}

} // namespace daw::audio_jack
