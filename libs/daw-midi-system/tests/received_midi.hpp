#pragma once
// Test helper: a MIDI input handler that keeps what it receives, with the
// role of the thread each message came on, and can hold the forwarder inside
// its first call until the test lets it go.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "daw/core/thread_name.hpp"
#include "daw/midi_system/midi_input_handle.hpp"

namespace daw::midi_system::testing {

class ReceivedMidi {
public:
    MidiInputHandler handler() {
        return [this](const midi::MidiMessage& message) {
            std::unique_lock lock(mutex_);
            messages_.push_back(message);
            roles_.push_back(core::current_thread_role());
            arrived_.notify_all();
            released_.wait(lock, [&] { return !held_; });
        };
    }
    // The next call of the handler waits until `release`.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    // Everything received once there are `count` messages, or when the time is up.
    std::vector<midi::MidiMessage> wait_for(std::size_t count,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
        return messages_;
    }
    std::vector<std::string> roles() {
        std::lock_guard lock(mutex_);
        return roles_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::condition_variable released_;
    std::vector<midi::MidiMessage> messages_;
    std::vector<std::string> roles_;
    bool held_ = false;
};

} // namespace daw::midi_system::testing
