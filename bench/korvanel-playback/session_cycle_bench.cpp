// Engine-worker cycles of a playing session: the playback tick and the
// dispatch of the coming audio block's instrument MIDI and automation.
// 1. BM_SessionCycle, against 5% of the 16 ms cycle (0.8 ms). The project: 64
//    instrument tracks with eight notes a beat each and 32 gain or pan
//    automation lanes with a point every beat, 64 beats looped at 120 bpm;
//    512-frame blocks at 48 kHz from an engine clock the benchmark advances, an
//    engine that drops what it is sent and a MIDI sink that drops every command.
//    Reported per cycle: the time against the budget ("of_budget", below 1
//    meets it), the blocks and automation values sent, and the heap
//    allocations, whose target is one per block sent plus one per block's
//    event list.
// 2. BM_DispatchBeyondTheRing: a dispatch larger than the engine's free
//    command ring, which refuses what it cannot take; the refused blocks and
//    values wait and go first in the next cycle. 256 instrument tracks each
//    with a note at beat 0 and 100 automation lanes whose ramps end in the
//    same block, on the real command ring and audio-thread engine (no plug-in
//    nodes: the audio thread retires the blocks), three 256-frame blocks
//    rendered between cycles. Timed: the dispatches from the start until
//    nothing waits. Reported: "first_cycle_us" (the dispatch the ring refuses),
//    "cycles" until every block and value went out, "late_notes" (those that
//    reached the engine after their sample) and "of_budget", the mean
//    dispatch of those cycles against the same 5% of a cycle.

#include "korvanel/playback_compiler/compiled_runtime_snapshot.hpp"
#include "korvanel/playback/playback_engine.hpp"
#include "korvanel/playback/playback_session_state.hpp"

#include "daw/engine/audio_source_reclaim_backlog.hpp"
#include "daw/engine/master_command_queue.hpp"
#include "daw/engine/realtime_audio_engine.hpp"
#include "daw/engine/shared_audio_clock.hpp"
#include "daw/engine/track_input_source_id.hpp"
#include "daw/midi/recorder.hpp"

#include <benchmark/benchmark.h>

#include "heap_peak.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>

namespace {

using namespace korvanel::project;
using namespace korvanel::playback;
using daw::engine::MasterCommand;

constexpr int kInstrumentTracks = 64;
constexpr int kNotesPerBeat = 8;
constexpr int kAutomationLanes = 32;
constexpr double kBeats = 64.0;
constexpr std::uint32_t kSampleRate = 48000;
constexpr std::uint32_t kBlockFrames = 512;
constexpr double kBudgetSeconds = 0.016 * 0.05;

class NullEngine final : public PlaybackEngine {
public:
    std::expected<void, daw::audio_api::AudioError> send(MasterCommand command) override {
        if (std::holds_alternative<MasterCommand::SubmitInstrumentMidiBlock>(command.value)) ++blocks;
        else ++values;
        return {};
    }
    [[nodiscard]] daw::audio_device::DeviceConfig device_config() const override {
        return {kSampleRate, kBlockFrames, 2};
    }
    std::uint64_t blocks = 0;
    std::uint64_t values = 0;
};

class NullMidiSink final : public daw::scheduler::MidiCommandSink {
public:
    void send(daw::scheduler::MidiCommand) override {}
    void panic_all() override {}
};

std::string track_id(int index) {
    char text[40];
    std::snprintf(text, sizeof text, "5eed0001-7c1e-4a2b-9d3f-%012x", static_cast<unsigned>(index));
    return text;
}

// At 120 bpm, its active arrangement "arr" not yet added.
Project project_at_120() {
    Project project;
    project.model.bpm = 120.0F;
    project.model.active_arrangement_id = "arr";
    return project;
}

InstrumentTrack synth_track(int index, MidiClip clip) {
    return InstrumentTrack{.id = track_id(index),
                           .instrument = TrackPlugin{.id = "synth-" + std::to_string(index)},
                           .clips = {std::move(clip)}};
}

Project cycle_project() {
    Project project = project_at_120();
    Arrangement arrangement{.id = "arr"};
    for (int t = 0; t < kInstrumentTracks; ++t) {
        MidiClip clip{.id = "c", .start_beat = 0.0, .length_beats = kBeats};
        for (int n = 0; n < static_cast<int>(kBeats) * kNotesPerBeat; ++n) {
            clip.notes.push_back(MidiNote{.id = "n",
                                          .pitch = static_cast<std::uint8_t>(36 + (n * 7 + t) % 60),
                                          .velocity = 100,
                                          .start_beat = n / static_cast<double>(kNotesPerBeat),
                                          .length_beats = 0.1});
        }
        project.model.tracks.push_back(synth_track(t, std::move(clip)));
    }
    for (int lane = 0; lane < kAutomationLanes; ++lane) {
        AutomationClip clip{.id = "a",
                            .target = AutomationTarget{.track_id = track_id(lane), .kind = lane % 2 ? "pan" : "gain"},
                            .start_beat = 0.0,
                            .length_beats = kBeats};
        for (int beat = 0; beat <= static_cast<int>(kBeats); ++beat) {
            clip.points.push_back(
                AutomationPoint{.beat = static_cast<double>(beat), .value = 0.5 + 0.4 * std::sin(beat * std::numbers::pi / 8.0)});
        }
        arrangement.clips_by_track.push_back(
            ArrangementClipsForTrack{.track_id = track_id(lane), .automation_clips = {std::move(clip)}});
    }
    project.model.arrangements.push_back(std::move(arrangement));
    project.model.normalize_tempo_maps();
    return project;
}

// A session playing the project from its start, its clock on `clock`.
void install(PlaybackSessionState& session, Project project, std::shared_ptr<daw::engine::SharedAudioClock> clock) {
    CompiledRuntimeSnapshot snapshot = PlaybackCompiler::compile_runtime_snapshot(project, kSampleRate);
    daw::transport::Transport& transport = session.transport.transport();
    transport.set_tempo_map(snapshot.tempo_map);
    transport.end_beats = kBeats;
    session.runtime.sequencer.rebuild_from_events(snapshot.sequencer_events, 0.0);
    session.runtime.automation_scheduler.rebuild_from_snapshot(
        daw::scheduler::AutomationScheduleSnapshot::compile(snapshot.automation_events, *session.delay_compensation),
        0);
    session.runtime.instrument_runtime.rebuild_from_snapshot(std::move(snapshot), 0.0);
    session.project = std::make_shared<const Project>(std::move(project));
    session.clock.set_source(std::make_unique<InternalClockSource>(std::move(clock)));
    session.set_loop_range(true, 0.0, kBeats);
}

void BM_SessionCycle(benchmark::State& state) {
    auto clock = std::make_shared<daw::engine::SharedAudioClock>(kSampleRate);
    PlaybackSessionState session;
    install(session, cycle_project(), clock);
    NullEngine engine;
    NullMidiSink sink;
    daw::midi::Recorder recorder;
    (void)session.play(sink);
    session.runtime.audio_intents.clear();

    std::uint64_t cycles = 0;
    const std::size_t allocations_before = bench::heap_allocations();
    for (auto _ : state) {
        clock->advance(kBlockFrames);
        (void)session.advance_playback_tick(sink, recorder);
        // What the worker does with the intents between the two.
        for (const PlaybackAudioIntent& intent : session.runtime.audio_intents) {
            if (const auto* seek = std::get_if<audio_intent::Seek>(&intent)) {
                clock->set_position(intent_sample_position(seek->seconds, kSampleRate));
            }
        }
        session.runtime.audio_intents.clear();
        session.runtime.intents.plugin_panic_requested = false;
        const bool requested = std::exchange(session.runtime.intents.instrument_midi_dispatch_requested, false);
        session.apply_requested_instrument_midi_dispatch(requested, engine);
        ++cycles;
    }
    const double allocations = static_cast<double>(bench::heap_allocations() - allocations_before);
    const auto per_cycle = [&](double value) { return value / static_cast<double>(cycles); };
    state.counters["blocks"] = per_cycle(static_cast<double>(engine.blocks));
    state.counters["values"] = per_cycle(static_cast<double>(engine.values));
    state.counters["allocations"] = per_cycle(allocations);
    state.counters["allocations_per_block"] =
        engine.blocks == 0 ? 0.0 : allocations / static_cast<double>(engine.blocks);
    state.counters["of_budget"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBudgetSeconds,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SessionCycle)->Unit(benchmark::kMicrosecond);

constexpr int kRingTracks = 256;
constexpr int kRingLanes = 100;
constexpr std::uint32_t kRingBlockFrames = 256;

Project ring_project() {
    Project project = project_at_120();
    Arrangement arrangement{.id = "arr"};
    for (int t = 0; t < kRingTracks; ++t) {
        MidiClip clip{.id = "c", .start_beat = 0.0, .length_beats = kBeats};
        clip.notes.push_back(MidiNote{.id = "n", .pitch = 60, .velocity = 100, .start_beat = 0.0, .length_beats = 1.0});
        project.model.tracks.push_back(synth_track(t, std::move(clip)));
    }
    ArrangementClipsForTrack lanes{.track_id = track_id(0)};
    for (int lane = 0; lane < kRingLanes; ++lane) {
        // Ramps over the first 255 frames, so that every last value falls in the first block.
        lanes.automation_clips.push_back(AutomationClip{
            .id = "a",
            .target = AutomationTarget{.track_id = track_id(0),
                                       .kind = "pluginParam",
                                       .plugin_instance_id = "synth-0",
                                       .param_id = static_cast<std::uint32_t>(lane)},
            .start_beat = 0.0,
            .length_beats = kBeats,
            .points = {AutomationPoint{.beat = 0.0, .value = 0.0},
                       AutomationPoint{.beat = 255.0 / 24000.0, .value = (lane + 1) / 128.0}}});
    }
    arrangement.clips_by_track.push_back(std::move(lanes));
    project.model.arrangements.push_back(std::move(arrangement));
    project.model.normalize_tempo_maps();
    return project;
}

daw::mixer::Mixer empty_mixer() {
    daw::mixer::Mixer mixer = daw::mixer::Mixer::with_track_input_source_id_resolver(daw::engine::track_input_source_id);
    (void)mixer.install_render_plan(mixer.render_plan_compiler_snapshot().compile());
    return mixer;
}

// The command ring and the audio thread's side of an engine, without a device.
struct RingEngine final : PlaybackEngine {
    std::shared_ptr<daw::engine::SharedAudioClock> clock = std::make_shared<daw::engine::SharedAudioClock>(kSampleRate);
    daw::engine::AudioSourceReclaimBacklog reclaim;
    daw::engine::EngineRateCell engine_rate{kSampleRate};
    daw::engine::LastCallbackTiming callback_timing;
    daw::engine::MasterCommandQueue queue{empty_mixer().render_plan_compiler_snapshot(), engine_rate};
    daw::engine::RealtimeAudioEngine engine{empty_mixer(), {queue, reclaim, *clock, engine_rate, callback_timing}};
    std::vector<float> device = std::vector<float>(kRingBlockFrames * 2);

    std::expected<void, daw::audio_api::AudioError> send(MasterCommand command) override {
        return queue.send(std::move(command));
    }
    [[nodiscard]] daw::audio_device::DeviceConfig device_config() const override {
        return {kSampleRate, kRingBlockFrames, 2};
    }
    void render(int blocks) {
        for (int i = 0; i < blocks; ++i) engine.process_block(device, kRingBlockFrames);
        (void)reclaim.take_graveyard_items();
    }
};

void BM_DispatchBeyondTheRing(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const Project project = ring_project();
    double first_cycle = 0.0;
    double cycles = 0.0;
    double late = 0.0;
    double runs = 0.0;
    for (auto _ : state) {
        RingEngine engine;
        PlaybackSessionState session;
        install(session, project, engine.clock);
        NullMidiSink sink;
        daw::midi::Recorder recorder;
        (void)session.play(sink);
        for (const PlaybackAudioIntent& intent : session.runtime.audio_intents) {
            if (const auto* play = std::get_if<audio_intent::Play>(&intent)) {
                (void)engine.queue.send_transport(
                    MasterCommand::TransportPlay{intent_sample_position(play->seconds, kSampleRate)});
            }
        }
        session.runtime.audio_intents.clear();

        std::chrono::duration<double> elapsed{0};
        int cycle = 0;
        do {
            const auto start = Clock::now();
            (void)session.advance_playback_tick(sink, recorder);
            session.runtime.audio_intents.clear();
            const bool requested = std::exchange(session.runtime.intents.instrument_midi_dispatch_requested, false);
            session.apply_requested_instrument_midi_dispatch(requested, engine);
            const std::chrono::duration<double> took = Clock::now() - start;
            if (cycle == 0) first_cycle += took.count();
            elapsed += took;
            ++cycle;
            engine.render(3);
        } while (!session.runtime.dispatch_backlog.empty());
        state.SetIterationTime(elapsed.count());
        cycles += cycle;
        late += static_cast<double>(session.runtime.dispatch_backlog.late_notes());
        runs += 1.0;
    }
    state.counters["first_cycle_us"] = first_cycle / runs * 1e6;
    state.counters["cycles"] = cycles / runs;
    state.counters["late_notes"] = late / runs;
    state.counters["of_budget"] = benchmark::Counter(cycles * kBudgetSeconds,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DispatchBeyondTheRing)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
