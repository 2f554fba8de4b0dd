// `panic_all` of the system MIDI sink with 8 destination ports on the JACK test
// server (KORVANEL_TEST_JACK_SERVER; skipped without it), from the call to the
// last message handed to RtMidi, against 10 periods of 256 frames at 48 kHz
// (53 ms). The sink lists the ports once per panic; opening a port costs a
// JACK client of its own, so the first panic (which opens all 8) and later
// ones (ports open) are measured apart.

#include <benchmark/benchmark.h>

#include <jack/jack.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "daw/midi_system/rtmidi_port_layer.hpp"
#include "daw/midi_system/system_midi_sink.hpp"

namespace {

using daw::midi_system::MidiSystemApi;
using daw::midi_system::SystemMidiSink;

constexpr int kPorts = 8;
constexpr double kTenPeriodsSeconds = 10 * 256.0 / 48000.0;

// A client with kPorts MIDI inputs that receive the panic; its process
// callback leaves the buffers alone.
class Destinations {
public:
    explicit Destinations(const std::string& server) {
        client_ = jack_client_open("panic-bench", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                   nullptr, server.c_str());
        if (client_ == nullptr) return;
        for (int i = 0; i < kPorts; ++i) {
            const std::string name = "in_" + std::to_string(i);
            ports_.push_back(jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0));
        }
        jack_set_process_callback(client_, [](jack_nframes_t, void*) noexcept { return 0; }, nullptr);
        jack_activate(client_);
    }
    ~Destinations() {
        if (client_ != nullptr) jack_client_close(client_);
    }
    [[nodiscard]] bool ok() const { return client_ != nullptr; }

private:
    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> ports_;
};

// The test server's name, with RtMidi pointed at it; empty when there is none.
std::string test_server() {
    const char* server = std::getenv("KORVANEL_TEST_JACK_SERVER");
    if (server == nullptr || *server == '\0') return {};
    setenv("JACK_DEFAULT_SERVER", server, 1);
    return server;
}

void report(benchmark::State& state) {
    state.counters["ten_period_share"] = benchmark::Counter(static_cast<double>(state.iterations()) * kTenPeriodsSeconds,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FirstPanicOpensEightPorts(benchmark::State& state) {
    const std::string server = test_server();
    if (server.empty()) return state.SkipWithError("KORVANEL_TEST_JACK_SERVER is not set");
    Destinations destinations(server);
    if (!destinations.ok()) return state.SkipWithError("the JACK test server does not answer");
    for (auto _ : state) {
        state.PauseTiming();
        auto sink = std::make_unique<SystemMidiSink>(daw::midi_system::make_rtmidi_port_layer(MidiSystemApi::jack));
        state.ResumeTiming();
        sink->panic_all();
        state.PauseTiming();
        sink.reset();
        state.ResumeTiming();
    }
    report(state);
}
BENCHMARK(BM_FirstPanicOpensEightPorts)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PanicWithOpenPorts(benchmark::State& state) {
    const std::string server = test_server();
    if (server.empty()) return state.SkipWithError("KORVANEL_TEST_JACK_SERVER is not set");
    Destinations destinations(server);
    if (!destinations.ok()) return state.SkipWithError("the JACK test server does not answer");
    SystemMidiSink sink(daw::midi_system::make_rtmidi_port_layer(MidiSystemApi::jack));
    sink.panic_all();
    state.counters["open_ports"] = static_cast<double>(sink.open_ports().size());
    for (auto _ : state) sink.panic_all();
    report(state);
}
BENCHMARK(BM_PanicWithOpenPorts)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
