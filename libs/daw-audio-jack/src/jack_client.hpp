#pragma once
// Internal: an owned libjack client opened without ever starting a server,
// and the physical devices a client sees. Control threads only.
//
// libjack keeps one state for the whole process: once a server has shut a
// client down, its next client open closes and frees every client still
// open, whoever owns it. So opens and closes here are serialised, and a
// shutdown makes this process close all of its clients at once; their owners
// are told then and find them closed. A close that does not
// finish within `kJackCloseTimeLimit` (a stalled server) is left behind with
// one line on standard error, so a shutdown never waits for it; until it
// ends, opens are refused, as libjack would hold them for as long.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "daw/audio_device/audio_device_info.hpp"

namespace daw::audio_jack {

inline constexpr std::chrono::seconds kJackCloseTimeLimit{3};

// Told, once the client is closed, that its server is gone. Must only set
// flags or post.
using JackShutdownObserver = void (*)(void* owner) noexcept;

// What libjack's callbacks reach their owner through: a client left behind
// past the close time limit may still call back after its owner is gone, so
// the gate outlives the owner and, once shut, turns the callbacks away.
// Passing is two atomic steps: real-time safe.
class JackCallbackGate {
public:
    class Pass {
    public:
        explicit Pass(void* gate) noexcept : gate_(*static_cast<JackCallbackGate*>(gate)) { gate_.inside_.fetch_add(1); }
        ~Pass() { gate_.inside_.fetch_sub(1); }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        // Null once the gate is shut.
        template <typename Owner>
        [[nodiscard]] Owner* owner() const noexcept {
            return static_cast<Owner*>(gate_.owner_.load());
        }

    private:
        JackCallbackGate& gate_;
    };

    void open_for(void* owner) noexcept { owner_.store(owner); }
    // Turns later callbacks away and waits for those inside to leave.
    void shut() noexcept;

private:
    std::atomic<void*> owner_{nullptr};
    std::atomic<int> inside_{0};
};

class JackClient {
public:
    struct Entry;

    // The reason text on failure ("JACK server "x" is not running", ...).
    [[nodiscard]] static std::expected<JackClient, std::string> open(const std::string& name,
                                                                     const std::optional<std::string>& server);
    JackClient(JackClient&& other) noexcept = default;
    JackClient& operator=(JackClient&&) = delete;
    // Closes the client unless an open has closed it already.
    ~JackClient() { close(); }
    // No callback runs once this returns (or, past the time limit, is left behind).
    void close() noexcept;

    // Valid until this object closes it or the server is gone; callbacks set
    // on it stop once it is closed.
    [[nodiscard]] jack_client_t* get() const noexcept;
    [[nodiscard]] const std::string& name() const noexcept;
    // The argument for every callback the owner sets on the client (before
    // activation), opened for `owner` until the client is closed.
    [[nodiscard]] void* callback_gate(void* owner) noexcept;
    // Before activation; called with the gate's owner once the client is closed.
    void on_server_shutdown(JackShutdownObserver observer) noexcept;

private:
    explicit JackClient(std::shared_ptr<Entry> entry) noexcept : entry_(std::move(entry)) {}
    std::shared_ptr<Entry> entry_;
};

// One device: a client owning physical audio ports of one direction (playback
// ports for output, capture ports for input), its ports in name order with
// numbers compared by value ("playback_2" before "playback_10").
struct JackPhysicalDevice {
    std::string client;
    std::vector<std::string> ports;
};

struct JackPhysicalDevices {
    std::vector<JackPhysicalDevice> devices;
    std::optional<std::size_t> default_index; // "system" when present, else the first
};

[[nodiscard]] JackPhysicalDevices physical_devices(jack_client_t* client, audio_device::AudioDeviceDirection direction);

// The client part of a full port name ("system" of "system:playback_1").
[[nodiscard]] std::string port_client_name(const char* port_name);

} // namespace daw::audio_jack
