#pragma once
// Internal: an owned libjack client opened without ever starting a server,
// and the physical devices a client sees. Control threads only.
//
// libjack keeps one state for the whole process: once a server has shut a
// client down, its next client open closes and frees every client still
// open, whoever owns it. So opens and closes here are serialised, and a
// shutdown makes this process close all of its clients at once; their owners
// are told then and find them closed. An open or a close that does not
// finish within `kJackCallTimeLimit` (a stalled server) is left behind, so
// nothing waits for it (a close says so in one line on standard error, a late
// open's client is closed when it comes); until it ends, opens are refused,
// as libjack would hold them for as long. Clients that the MIDI library opens
// go through the same registry (jack_foreign_client.hpp). An owner holds
// `use()` while it calls libjack with its client, so that the closing of
// every client after a shutdown never closes one under it.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "daw/audio_device/audio_device_info.hpp"
#include "daw/audio_jack/jack_callback_gate.hpp"

namespace daw::audio_jack {

inline constexpr std::chrono::seconds kJackCallTimeLimit{3};

// Told, once the client is closed, that its server is gone. Must only set
// flags or post.
using JackShutdownObserver = void (*)(void* owner) noexcept;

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

    // The client held open while the owner calls libjack with it: null once
    // the client is closed (the server went away).
    class Use {
    public:
        [[nodiscard]] jack_client_t* get() const noexcept { return client_; }
        explicit operator bool() const noexcept { return client_ != nullptr; }

    private:
        friend class JackClient;
        Use(std::unique_lock<std::mutex> lock, jack_client_t* client) : lock_(std::move(lock)), client_(client) {}
        std::unique_lock<std::mutex> lock_;
        jack_client_t* client_;
    };
    // Never held across `close()`.
    [[nodiscard]] Use use() const;

    // For JACK's calls on its own threads (callbacks): valid while callbacks
    // run, which stop once the client is closed.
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

// Runs `call` (libjack calls that may wait on a stalled server) on a thread
// of its own for at most `kJackCallTimeLimit`; answers whether it ended in
// time. One that did not is left behind, counted until it ends (opens are
// refused meanwhile), and `after_late` then runs on its thread.
[[nodiscard]] bool run_within_jack_call_limit(std::move_only_function<void()> call,
                                              std::move_only_function<void()> after_late = {}) noexcept;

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
