#include "daw/midi_system/rtmidi_port_layer.hpp"

#include <RtMidi.h>

#include "daw/audio_jack/jack_callback_gate.hpp"
#include "daw/audio_jack/jack_foreign_client.hpp"

#include <exception>
#include <expected>
#include <memory>
#include <optional>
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

// One RtMidi object and what it reports through; shared with the thread of
// a JACK close left behind, which destroys the object last.
template <typename Port>
struct HeldPort {
    ErrorRecord errors;
    std::unique_ptr<Port> port; // null once closed
    audio_jack::JackCallbackGate gate; // what an input's messages reach the receiver through
};

// The shared part of an input and an output client. `Port` is RtMidiIn or
// RtMidiOut. On JACK, the object opens and closes its JACK client through the
// audio back end's registry of clients, so that no open waits on a stalled
// server and no client is freed under its owner; a client that the registry
// closed after its server went away reads as having no ports.
template <typename Port>
class RtMidiClient {
public:
    [[nodiscard]] static std::expected<RtMidiClient, std::string> open(MidiSystemApi api, std::string_view client_name) {
        auto held = std::make_shared<HeldPort<Port>>();
        auto failure = std::make_shared<std::string>();
        auto open_port = [held, failure, api, name = std::string(client_name)] {
            if (auto port = construct(api, name, held->errors)) {
                held->port = std::move(*port);
            } else {
                *failure = std::move(port.error());
            }
        };
        if (api != MidiSystemApi::jack) {
            open_port();
            if (!held->port) return std::unexpected(std::move(*failure));
            return RtMidiClient(std::move(held), std::nullopt);
        }
        auto jack = audio_jack::JackForeignClient::open(client_name, std::move(open_port), [held] { held->port.reset(); });
        if (!jack) return std::unexpected(std::move(jack.error()));
        if (!held->port) return std::unexpected(std::move(*failure));
        return RtMidiClient(std::move(held), std::move(*jack));
    }

    RtMidiClient(RtMidiClient&&) noexcept = default;
    ~RtMidiClient() {
        if (!held_) return;
        if (jack_) {
            jack_->close();
        } else {
            held_->port.reset();
        }
        // A close left behind may still deliver: it finds the gate shut.
        held_->gate.shut();
    }

    // Runs `call` with the object unless its client was closed; false then.
    template <typename Call>
    bool use(Call&& call) {
        const auto run = [&] {
            if (held_->port) call(*held_->port, held_->errors);
        };
        if (!jack_) {
            run();
            return held_->port != nullptr;
        }
        bool open = false;
        const bool reached = jack_->use([&] {
            open = held_->port != nullptr;
            run();
        });
        return reached && open;
    }

    [[nodiscard]] std::vector<std::string> names() {
        std::vector<std::string> names;
        (void)use([&](Port& port, ErrorRecord& errors) {
            try {
                const unsigned count = port.getPortCount();
                names.reserve(count);
                // A port that vanished since the count reads as an empty name.
                for (unsigned i = 0; i < count; ++i) names.push_back(port.getPortName(i));
            } catch (const std::exception&) {
            }
            (void)errors.take();
        });
        return names;
    }

    [[nodiscard]] std::expected<void, std::string> open_port(std::size_t index) {
        std::expected<void, std::string> result;
        const bool reached = use([&](Port& port, ErrorRecord& errors) {
            try {
                port.openPort(static_cast<unsigned>(index), std::string(kConnectionClientName));
            } catch (const std::exception& error) {
                result = std::unexpected(std::string(error.what()));
                return;
            }
            if (!errors.empty()) {
                result = std::unexpected(errors.take());
            } else if (!port.isPortOpen()) {
                result = std::unexpected(std::string("the port did not open"));
            }
        });
        if (!reached) return std::unexpected(std::string("the JACK server went away"));
        return result;
    }

    [[nodiscard]] audio_jack::JackCallbackGate& gate() noexcept { return held_->gate; }

private:
    RtMidiClient(std::shared_ptr<HeldPort<Port>> held, std::optional<audio_jack::JackForeignClient> jack)
        : held_(std::move(held)), jack_(std::move(jack)) {}

    [[nodiscard]] static std::expected<std::unique_ptr<Port>, std::string> construct(MidiSystemApi api,
                                                                                     const std::string& client_name,
                                                                                     ErrorRecord& errors) {
        try {
            auto port = std::make_unique<Port>(rtmidi_api(api), client_name);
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

    std::shared_ptr<HeldPort<Port>> held_;
    std::optional<audio_jack::JackForeignClient> jack_;
};

class RtMidiOutputClient final : public MidiOutputClient {
public:
    explicit RtMidiOutputClient(RtMidiClient<RtMidiOut> out) : out_(std::move(out)) {}

    std::vector<std::string> port_names() override { return out_.names(); }
    std::expected<void, std::string> connect(std::size_t index) override { return out_.open_port(index); }
    void send(std::span<const std::uint8_t> bytes) override {
        (void)out_.use([&](RtMidiOut& out, ErrorRecord& errors) {
            try {
                out.sendMessage(bytes.data(), bytes.size());
            } catch (const std::exception&) {
            }
            (void)errors.take();
        });
    }

private:
    RtMidiClient<RtMidiOut> out_;
};

class RtMidiInputClient final : public MidiInputClient {
public:
    explicit RtMidiInputClient(RtMidiClient<RtMidiIn> in) : in_(std::move(in)) {}

    std::vector<std::string> port_names() override { return in_.names(); }
    std::expected<void, std::string> connect(std::size_t index, MidiInputReceiver& receiver) override {
        std::expected<void, std::string> set;
        in_.gate().open_for(&receiver);
        const bool reached = in_.use([&](RtMidiIn& in, ErrorRecord&) {
            try {
                in.ignoreTypes(false, false, false);
                in.setCallback(&deliver, &in_.gate());
            } catch (const std::exception& error) {
                set = std::unexpected(std::string(error.what()));
            }
        });
        if (!reached) return std::unexpected(std::string("the JACK server went away"));
        if (!set) return set;
        return in_.open_port(index);
    }

private:
    // On the system's MIDI thread. The timestamp is not used.
    static void deliver(double, std::vector<unsigned char>* message, void* gate) {
        if (message == nullptr) return;
        const audio_jack::JackCallbackGate::Pass pass(gate);
        if (auto* receiver = pass.owner<MidiInputReceiver>()) receiver->on_midi_bytes_realtime({message->data(), message->size()});
    }

    RtMidiClient<RtMidiIn> in_; // closed first: no message arrives after it is gone
};

class RtMidiPortLayer final : public MidiPortLayer {
public:
    explicit RtMidiPortLayer(MidiSystemApi api) : api_(api) {}

    std::expected<std::unique_ptr<MidiOutputClient>, std::string> create_output_client(
        std::string_view client_name) override {
        auto out = RtMidiClient<RtMidiOut>::open(api_, client_name);
        if (!out) return std::unexpected(std::move(out.error()));
        return std::make_unique<RtMidiOutputClient>(std::move(*out));
    }

    std::expected<std::unique_ptr<MidiInputClient>, std::string> create_input_client(
        std::string_view client_name) override {
        auto in = RtMidiClient<RtMidiIn>::open(api_, client_name);
        if (!in) return std::unexpected(std::move(in.error()));
        return std::make_unique<RtMidiInputClient>(std::move(*in));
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
