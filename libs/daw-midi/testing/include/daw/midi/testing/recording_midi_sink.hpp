#pragma once
// A MidiSink for tests: records every port opening and every message, with
// the port it was addressed to (none for a broadcast), into a log the test
// keeps even after the sink is handed to another thread and dropped there.
// The log is locked, so a test may read it while that thread runs.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daw/midi/midi_sink.hpp"

namespace daw::midi::testing {

struct SentMidi {
    std::optional<std::string> port{}; // none: a broadcast
    std::vector<std::uint8_t> bytes{};
    friend bool operator==(const SentMidi&, const SentMidi&) = default;
};

class MidiSinkLog {
public:
    [[nodiscard]] std::vector<SentMidi> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    [[nodiscard]] std::vector<std::string> ensured() const {
        std::lock_guard lock(mutex_);
        return ensured_;
    }
    void add_sent(SentMidi message) {
        std::lock_guard lock(mutex_);
        sent_.push_back(std::move(message));
    }
    void add_ensured(std::string_view port) {
        std::lock_guard lock(mutex_);
        ensured_.emplace_back(port);
    }

private:
    mutable std::mutex mutex_;
    std::vector<SentMidi> sent_;
    std::vector<std::string> ensured_;
};

class RecordingMidiSink final : public MidiSink {
public:
    explicit RecordingMidiSink(std::shared_ptr<MidiSinkLog> log = std::make_shared<MidiSinkLog>())
        : log_(std::move(log)) {}

    void ensure_port(std::string_view port) override { log_->add_ensured(port); }
    [[nodiscard]] const std::shared_ptr<MidiSinkLog>& log() const noexcept { return log_; }

protected:
    void write_to(std::string_view port, MidiBytes bytes) override {
        log_->add_sent({std::string(port), {bytes.begin(), bytes.end()}});
    }
    void write_to_all(MidiBytes bytes) override { log_->add_sent({std::nullopt, {bytes.begin(), bytes.end()}}); }

private:
    std::shared_ptr<MidiSinkLog> log_;
};

} // namespace daw::midi::testing
