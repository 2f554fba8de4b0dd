#include "daw/midi_system/rtmidi_port_layer.hpp"

#include <RtMidi.h>

#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace daw::midi_system {
namespace {

[[nodiscard]] RtMidi::Api rtmidi_api(MidiSystemApi api) noexcept {
    return api == MidiSystemApi::jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
}

// RtMidi reports through a callback once one is set; it then throws nothing.
class ErrorRecord {
public:
    static void record(RtMidiError::Type, const std::string& text, void* self) {
        static_cast<ErrorRecord*>(self)->text_ = text;
    }
    [[nodiscard]] std::string take() { return std::exchange(text_, {}); }
    [[nodiscard]] bool empty() const noexcept { return text_.empty(); }

private:
    std::string text_;
};

// The shared part of an input and an output client. `Port` is RtMidiIn or RtMidiOut.
template <typename Port>
class RtMidiClient {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<Port>, std::string> open(MidiSystemApi api,
                                                                                std::string_view client_name,
                                                                                ErrorRecord& errors) {
        try {
            auto port = std::make_unique<Port>(rtmidi_api(api), std::string(client_name));
            port->setErrorCallback(&ErrorRecord::record, &errors);
            // A JACK client that could not open is only a warning of the
            // constructor; listing repeats it, now through the callback.
            (void)port->getPortCount();
            if (!errors.empty()) return std::unexpected(errors.take());
            return port;
        } catch (const RtMidiError& error) {
            return std::unexpected(error.getMessage());
        } catch (const std::exception& error) {
            return std::unexpected(std::string(error.what()));
        }
    }

    [[nodiscard]] static std::vector<std::string> names(Port& port, ErrorRecord& errors) {
        std::vector<std::string> names;
        try {
            const unsigned count = port.getPortCount();
            names.reserve(count);
            // A port that vanished since the count reads as an empty name.
            for (unsigned i = 0; i < count; ++i) names.push_back(port.getPortName(i));
        } catch (const std::exception&) {
        }
        (void)errors.take();
        return names;
    }

    [[nodiscard]] static std::expected<void, std::string> open_port(Port& port, std::size_t index,
                                                                    ErrorRecord& errors) {
        try {
            port.openPort(static_cast<unsigned>(index), std::string(kConnectionClientName));
        } catch (const std::exception& error) {
            return std::unexpected(std::string(error.what()));
        }
        if (!errors.empty()) return std::unexpected(errors.take());
        if (!port.isPortOpen()) return std::unexpected(std::string("the port did not open"));
        return {};
    }
};

class RtMidiOutputClient final : public MidiOutputClient {
public:
    explicit RtMidiOutputClient(std::unique_ptr<ErrorRecord> errors, std::unique_ptr<RtMidiOut> out)
        : errors_(std::move(errors)), out_(std::move(out)) {}

    std::vector<std::string> port_names() override { return RtMidiClient<RtMidiOut>::names(*out_, *errors_); }
    std::expected<void, std::string> connect(std::size_t index) override {
        return RtMidiClient<RtMidiOut>::open_port(*out_, index, *errors_);
    }
    void send(std::span<const std::uint8_t> bytes) override {
        try {
            out_->sendMessage(bytes.data(), bytes.size());
        } catch (const std::exception&) {
        }
        (void)errors_->take();
    }

private:
    std::unique_ptr<ErrorRecord> errors_; // outlives out_, which points at it
    std::unique_ptr<RtMidiOut> out_;
};

class RtMidiInputClient final : public MidiInputClient {
public:
    explicit RtMidiInputClient(std::unique_ptr<ErrorRecord> errors, std::unique_ptr<RtMidiIn> in)
        : errors_(std::move(errors)), in_(std::move(in)) {}

    std::vector<std::string> port_names() override { return RtMidiClient<RtMidiIn>::names(*in_, *errors_); }
    std::expected<void, std::string> connect(std::size_t index, MidiInputReceiver& receiver) override {
        try {
            in_->ignoreTypes(false, false, false);
            in_->setCallback(&deliver, &receiver);
        } catch (const std::exception& error) {
            return std::unexpected(std::string(error.what()));
        }
        return RtMidiClient<RtMidiIn>::open_port(*in_, index, *errors_);
    }

private:
    // On the system's MIDI thread. The timestamp is not used.
    static void deliver(double, std::vector<unsigned char>* message, void* receiver) {
        if (message == nullptr) return;
        static_cast<MidiInputReceiver*>(receiver)->on_midi_bytes_realtime({message->data(), message->size()});
    }

    std::unique_ptr<ErrorRecord> errors_;
    std::unique_ptr<RtMidiIn> in_; // closed first: no message arrives after it is gone
};

class RtMidiPortLayer final : public MidiPortLayer {
public:
    explicit RtMidiPortLayer(MidiSystemApi api) : api_(api) {}

    std::expected<std::unique_ptr<MidiOutputClient>, std::string> create_output_client(
        std::string_view client_name) override {
        auto errors = std::make_unique<ErrorRecord>();
        auto out = RtMidiClient<RtMidiOut>::open(api_, client_name, *errors);
        if (!out) return std::unexpected(std::move(out.error()));
        return std::make_unique<RtMidiOutputClient>(std::move(errors), std::move(*out));
    }

    std::expected<std::unique_ptr<MidiInputClient>, std::string> create_input_client(
        std::string_view client_name) override {
        auto errors = std::make_unique<ErrorRecord>();
        auto in = RtMidiClient<RtMidiIn>::open(api_, client_name, *errors);
        if (!in) return std::unexpected(std::move(in.error()));
        return std::make_unique<RtMidiInputClient>(std::move(errors), std::move(*in));
    }

private:
    MidiSystemApi api_;
};

} // namespace

std::shared_ptr<MidiPortLayer> make_rtmidi_port_layer(MidiSystemApi api) {
    return std::make_shared<RtMidiPortLayer>(api);
}

std::shared_ptr<MidiPortLayer> system_midi_port_layer() { return make_rtmidi_port_layer(system_midi_api()); }

} // namespace daw::midi_system
