#pragma once
// Internal: JACK's own device-change notifications for the subscriber. A
// client of its own whose port-registration, client-registration and
// shutdown callbacks (JACK's notification thread) post through `notify`:
// every physical audio port that comes or goes, a client leaving while it
// still owned such ports, and the server shutting down.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "daw/audio_device/audio_backend.hpp"
#include "jack_client.hpp"

namespace daw::audio_jack {

class JackDeviceChangeSource final : public audio_device::DeviceChangeSource {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<JackDeviceChangeSource>, std::string> start(
        JackClient client, audio_device::DeviceChangeNotify notify);
    ~JackDeviceChangeSource() override;

private:
    JackDeviceChangeSource(JackClient client, audio_device::DeviceChangeNotify notify);
    // Counts the physical ports, sets the callbacks and activates.
    [[nodiscard]] std::expected<void, std::string> activate();

    static void port_registration(jack_port_id_t port, int registered, void* gate) noexcept;
    static void client_registration(const char* name, int registered, void* gate) noexcept;
    static void server_shut_down(void* owner) noexcept;

    JackClient client_;
    jack_client_t* handle_; // the client's, for JACK's calls on its own threads
    void* gate_;            // the argument of every callback
    audio_device::DeviceChangeNotify notify_;
    std::mutex mutex_;                                // the counts below
    std::map<std::string, int> physical_ports_owned_; // by client name
};

} // namespace daw::audio_jack
