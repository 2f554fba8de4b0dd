// Clip notes played live by plug-in instruments, with the worker, its
// playback session and the audio engine on a dummy JACK server of the test's
// own at 64, 256 and 1024 frames. The test bundle's synth logs the project
// sample of every note event it receives: each lands on its sample right
// after play, after a seek and in both passes of a loop (a note held across
// the loop start struck again on each wrap's sample), once, released, and
// nothing after the stop. A sine clip under a loop, recorded from the
// engine's port, is the loop unrolled sample for sample through ten wraps. Note Expression Synth, recorded from the engine's
// ports, starts every note where the offline render of the same project
// does, and as loud. A synth behind a latent insert sounds on the same
// timeline sample as audio at the master. An edit of a sounding note while
// playing (moved, deleted, re-pitched, its clip cleared, with and without a
// loop) ends it at once, and nothing sounds that the new project does not
// hold. A project played into its end sounds nothing of its start as it
// stops. Skipped without jackd.

#include "support/fake_playback_session.hpp"
#include "support/wav_left_channel.hpp"

#include "korvanel/engine_worker/coordinator_session.hpp"
#include "korvanel/engine_worker/engine.hpp"

#include "korvanel/audio_engine/testing/jack_engine_start.hpp"
#include "korvanel/mixdown/mixdown_render.hpp"
#include "korvanel/plugin_runtime/plugin_instrument_load.hpp"
#include "korvanel/plugin_runtime/plugin_latency_registry.hpp"

#include "daw/audio_graph/timeline_pcm_source.hpp"
#include "daw/audio_jack/testing/jack_recorder.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"
#include "daw/audio_jack/testing/private_jack_server.hpp"
#include "daw/core/stable_hash.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"
#include "daw/scheduler/testing/recording_midi_command_sink.hpp"
#include "daw/testing/eventually.hpp"
#include "daw/testing/temporary_folder.hpp"
#include "daw/transport/loop_samples.hpp"
#include "daw/transport/tempo_map.hpp"
#include "outside_bundles.hpp"
#include "test_instances.hpp"
#include "test_note_log.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <expected>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvanel::engine_worker {
namespace {

using namespace std::chrono_literals;
using daw::audio_jack::testing::JackRecorder;
using daw::audio_jack::testing::JackRecording;
using daw::audio_jack::testing::JackServerProcess;
using daw::audio_jack::testing::unique_client_name;
using daw::core::AudioSourceId;
using daw::engine::MasterCommand;
using daw::testing::eventually;
namespace tc = transport_command;

constexpr std::uint32_t kTimingRate = 48'000;
constexpr std::uint64_t kBeat = 24'000; // at the projects' 120 bpm
// 64 notes this far apart fall on every offset of a 64-frame block and all
// over the 256- and 1024-frame ones (1553 is 17 modulo 64 and 256, 529
// modulo 1024).
constexpr std::uint64_t kSpacing = 1553;
constexpr std::uint64_t kNoteFrames = 600;
constexpr int kGridNotes = 64;

std::uint64_t sample_of(double beat) { return daw::transport::TempoMap::constant(120.0).beats_to_samples(kTimingRate, beat); }

project::MidiNote note_at(std::uint64_t sample, std::uint64_t frames, std::uint8_t pitch) {
    return {.id = "n" + std::to_string(sample) + "-" + std::to_string(pitch),
            .pitch = pitch,
            .velocity = 100,
            .start_beat = static_cast<double>(sample) / kBeat,
            .length_beats = static_cast<double>(frames) / kBeat};
}

std::vector<project::MidiNote> grid_notes(std::uint8_t pitch) {
    std::vector<project::MidiNote> notes;
    for (int k = 0; k < kGridNotes; ++k) notes.push_back(note_at(k * kSpacing, kNoteFrames, pitch));
    return notes;
}

project::TrackPlugin plugin_slot(std::string id, daw::plugin_api::PluginIdentifier identifier) {
    project::TrackPlugin plugin;
    plugin.id = std::move(id);
    plugin.identifier = std::move(identifier);
    return plugin;
}

// One instrument track "keys" with one clip over `beats`, 120 bpm.
project::Project instrument_project(const project::TrackPlugin& instrument, std::vector<project::MidiNote> notes,
                              double beats) {
    project::Project project;
    project.model.bpm = 120.0F;
    project.model.length_bars = 64;
    project.model.arrangements.push_back({.id = "arr", .name = "Main"});
    project.model.active_arrangement_id = "arr";
    project::InstrumentTrack keys;
    keys.id = "keys";
    keys.name = "Keys";
    keys.instrument = instrument;
    keys.clips.push_back({.id = "phrase", .start_beat = 0.0, .length_beats = beats, .notes = std::move(notes)});
    project.model.tracks.emplace_back(std::move(keys));
    return project;
}

AudioSourceId source_of(const project::TrackPlugin& instrument) {
    return AudioSourceId{daw::core::stable_hash_u64(instrument.id)};
}

daw::plugin_api::PluginIdentifier note_expression_synth() {
    return daw::plugin_vst3::testing::outside_class("note-expression-synth.vst3", "6EE65CD1B83A4AF480AA7929AEA6B8A0");
}

std::vector<std::int64_t> timeline_onsets(const JackRecording& recording,
                                          const daw::engine::LastCallbackTiming::PlayingBlock& block);

// A JACK server of the test's own at `period` frames, the audio engine on it
// with the master on its first two ports, and the worker over the real
// session on that engine.
class LiveRig {
public:
    // Why there is none: "jackd is not installed", or the server that did not come up.
    static std::expected<std::unique_ptr<LiveRig>, std::string> start(unsigned period) {
        auto server = JackServerProcess::start(period);
        if (!server) return std::unexpected(server.error());
        auto rig = std::unique_ptr<LiveRig>(new LiveRig(std::move(*server)));
        if (auto started = rig->start_engine(period); !started) return std::unexpected(started.error());
        return rig;
    }

    ~LiveRig() {
        worker_.shutdown();
        (void)audio_.take_engine();
    }

    AudioSourceId load(const project::TrackPlugin& instrument) {
        auto loaded = plugin_runtime::load_plugin_instrument(host_, source_of(instrument), "keys-1", "keys",
                                                             instrument.identifier, std::nullopt, std::nullopt,
                                                             kTimingRate, period_, "instrument");
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().display());
        if (!loaded) return source_of(instrument);
        send_to_engine(std::move(loaded->add));
        registry_.register_source(source_of(instrument), loaded->latency_samples);
        return source_of(instrument);
    }

    // An insert after the instrument, with its latency in the registry.
    AudioSourceId append_insert(AudioSourceId owner, std::string id, const daw::plugin_api::PluginIdentifier& plugin) {
        auto instance = host_.instantiate(plugin);
        EXPECT_TRUE(instance) << (instance ? "" : instance.error().message);
        if (!instance) return owner;
        EXPECT_TRUE((*instance)->activate(kTimingRate, period_));
        const AudioSourceId insert{daw::core::stable_hash_u64(id)};
        registry_.register_source(insert, (*instance)->descriptor().latency_samples);
        send_to_engine(MasterCommand::AppendPluginSlot{
            .expected_midi_processor_count = 0, .effect_chain = true, .target = owner, .instance = std::move(*instance)});
        chains_.push_back({owner, {insert}});
        return insert;
    }

    // The delay table plug-in creation installs: per instrument, its chain's latency.
    void install_delay_compensation() {
        ASSERT_TRUE(worker_.send(
            Command::InstallDelayCompensation{plugin_runtime::aggregate_instrument_delays(chains_, registry_).delays}));
    }

    void send(Command command) { ASSERT_TRUE(worker_.send(std::move(command))); }
    void transport(TransportCommand command) { send(Command::Transport{std::move(command)}); }
    void send_to_engine(MasterCommand command) {
        const auto sent =
            audio_.with_engine([&](daw::engine::AudioEngine* engine) { return engine->send(std::move(command)); });
        ASSERT_TRUE(sent) << sent.error().display();
    }

    [[nodiscard]] std::uint64_t position() const { return clock_->position(); }
    [[nodiscard]] bool stopped() const { return clock_->state() == daw::engine::ClockState::Stopped; }
    [[nodiscard]] bool reaches(std::uint64_t sample) const {
        return eventually([&] { return position() >= sample; }, 30s);
    }
    [[nodiscard]] std::optional<daw::engine::LastCallbackTiming::PlayingBlock> last_playing_block() const {
        return audio_.with_engine([](daw::engine::AudioEngine* engine) { return engine->last_playing_block(); });
    }
    // Plays from the start while a client records the engine's left output
    // for `frames`, and stops: what it recorded (none, with a failure, when
    // nothing came).
    std::optional<JackRecording> record_play(std::size_t frames) {
        auto recorder = JackRecorder::open(unique_client_name("loop-recorder"), {client_ + ":out_1"}, server_->name());
        if (!recorder) {
            ADD_FAILURE() << recorder.error();
            return {};
        }
        (*recorder)->arm(frames);
        std::this_thread::sleep_for(100ms); // recording before the first sample played
        transport(tc::Play{});
        auto recording = (*recorder)->wait(30s);
        transport(tc::Stop{});
        std::this_thread::sleep_for(200ms);
        if (!recording) ADD_FAILURE() << "no recording of the play";
        return recording;
    }
    // Plays from the start while a client records the engine's left output
    // for `frames` and more, and stops: the timeline samples of the onsets
    // heard. A take that differs from `expected` after a server overrun, which
    // may have cost it a period, is taken again.
    std::vector<std::int64_t> played_onsets(std::size_t frames, const std::vector<std::int64_t>& expected) {
        auto recorder = JackRecorder::open(unique_client_name("timing-recorder"), {client_ + ":out_1"}, server_->name());
        if (!recorder) {
            ADD_FAILURE() << recorder.error();
            return {};
        }
        std::vector<std::int64_t> heard;
        for (int attempt = 0; attempt < 6; ++attempt) {
            const auto take = record_play(**recorder, frames);
            if (!take) return {};
            heard = timeline_onsets(take->first, take->second);
            if (heard == expected || take->first.xruns == 0) return heard;
        }
        return heard;
    }
    // The left output's peak over a play from the start of `frames` and more,
    // taken again after a server overrun.
    float played_peak(std::size_t frames) {
        auto recorder = JackRecorder::open(unique_client_name("level-recorder"), {client_ + ":out_1"}, server_->name());
        if (!recorder) {
            ADD_FAILURE() << recorder.error();
            return 0.0f;
        }
        float peak = 0.0f;
        for (int attempt = 0; attempt < 6; ++attempt) {
            const auto take = record_play(**recorder, frames);
            if (!take) return 0.0f;
            peak = 0.0f;
            for (const float sample : take->first.channels[0]) peak = std::max(peak, std::abs(sample));
            if (take->first.xruns == 0) return peak;
        }
        return peak;
    }

private:
    // Plays from the start while `recorder` takes `frames` and more, and stops.
    std::optional<std::pair<JackRecording, daw::engine::LastCallbackTiming::PlayingBlock>>
    record_play(JackRecorder& recorder, std::size_t frames) {
        recorder.arm(frames + kTimingRate / 2);
        std::this_thread::sleep_for(100ms); // recording before the first note
        transport(tc::Play{});
        auto recording = recorder.wait(30s);
        const auto block = last_playing_block();
        transport(tc::Stop{});
        std::this_thread::sleep_for(200ms); // stopped, the last tail died away
        if (!recording || !block) {
            ADD_FAILURE() << "no recording of the play";
            return std::nullopt;
        }
        return std::pair{std::move(*recording), *block};
    }

    explicit LiveRig(std::unique_ptr<JackServerProcess> server)
        : server_(std::move(server)), client_(unique_client_name("timing-engine")) {}

    std::expected<void, std::string> start_engine(unsigned period) {
        if (auto started = audio_engine::testing::start_on_jack(audio_, server_->name(), client_); !started) {
            return started;
        }
        audio_.with_engine([&](daw::engine::AudioEngine* engine) {
            period_ = engine->device_config().buffer_frames;
            clock_ = engine->clock();
        });
        EXPECT_EQ(period_, period) << "the engine runs at the server's buffer size";

        EngineStartArgs args;
        args.events = std::make_shared<testing::RecordingEventSink>();
        args.audio_engine = audio_;
        args.session_factory = coordinator_session_factory({});
        args.midi_out_factory = [] { return std::make_unique<daw::scheduler::testing::RecordingMidiCommandSink>(); };
        worker_.start(std::move(args));
        return {};
    }

    std::unique_ptr<JackServerProcess> server_;
    std::string client_;
    std::uint32_t period_ = 0;
    daw::plugin_vst3::Vst3Host host_;
    audio_engine::AudioEngineState audio_;
    std::shared_ptr<daw::engine::SharedAudioClock> clock_;
    Engine worker_;
    plugin_runtime::PluginLatencyRegistry registry_;
    std::vector<plugin_runtime::InstrumentChain> chains_;
};

// The note log the test bundle's synth keeps (test_note_log.h).
class NoteLog {
public:
    NoteLog() {
        auto module = daw::plugin_vst3::process_module_cache()->load(daw::plugin_vst3::testing::test_bundle("Synth"));
        if (!module) {
            ADD_FAILURE() << module.error().display();
            return;
        }
        void* handle = (*module)->library().handle();
        count_ = reinterpret_cast<DtpNoteEventCount>(::dlsym(handle, "dtp_test_note_event_count"));
        read_ = reinterpret_cast<DtpNoteEvents>(::dlsym(handle, "dtp_test_note_events"));
        EXPECT_TRUE(count_ != nullptr && read_ != nullptr);
        first_ = count();
    }

    [[nodiscard]] std::int32_t count() const { return count_ != nullptr ? count_() : 0; }
    // What the synth received since this log was opened.
    [[nodiscard]] std::vector<DtpNoteEvent> events() const {
        std::vector<DtpNoteEvent> events(static_cast<std::size_t>(std::max(count() - first_, 0)));
        if (read_ != nullptr) events.resize(static_cast<std::size_t>(read_(events.data(), first_, std::int32_t(events.size()))));
        return events;
    }
    // The project samples of the pitch's note-ons (`on`) or note-offs, in the order received.
    [[nodiscard]] std::vector<std::int64_t> samples(std::int32_t pitch, bool on) const {
        std::vector<std::int64_t> found;
        for (const DtpNoteEvent& event : events()) {
            if (event.pitch == pitch && (event.on != 0) == on) found.push_back(event.sample);
        }
        return found;
    }

private:
    DtpNoteEventCount count_ = nullptr;
    DtpNoteEvents read_ = nullptr;
    std::int32_t first_ = 0;
};

std::vector<std::int64_t> samples_of(const std::vector<project::MidiNote>& notes, bool ends = false) {
    std::vector<std::int64_t> samples;
    for (const project::MidiNote& note : notes) {
        const double beat = note.start_beat + (ends ? note.length_beats : 0.0);
        samples.push_back(static_cast<std::int64_t>(sample_of(beat)));
    }
    return samples;
}

template <typename T>
std::vector<T> repeated(const std::vector<T>& pass, int times) {
    std::vector<T> all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), pass.begin(), pass.end());
    return all;
}

// The first frames that sound after at least `silence` silent ones (the
// start counts as silent).
std::vector<std::size_t> onsets(const std::vector<float>& samples, std::size_t silence = 500) {
    std::vector<std::size_t> found;
    std::size_t quiet = silence;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] == 0.0f) {
            ++quiet;
            continue;
        }
        if (quiet >= silence) found.push_back(i);
        quiet = 0;
    }
    return found;
}

// The timeline samples of the onsets of a recording made while the engine
// played on without a jump, placed through the engine's last playing block.
std::vector<std::int64_t> timeline_onsets(const JackRecording& recording,
                                          const daw::engine::LastCallbackTiming::PlayingBlock& block) {
    // JACK frame times are 32 bits wide and wrap.
    const auto from_first = static_cast<std::int32_t>(static_cast<std::uint32_t>(block.frame_time) -
                                                      recording.periods.front().frame_time);
    const std::int64_t first_sample = static_cast<std::int64_t>(block.position) - from_first;
    std::vector<std::int64_t> timeline;
    for (const std::size_t frame : onsets(recording.channels[0])) {
        timeline.push_back(first_sample + static_cast<std::int64_t>(frame));
    }
    return timeline;
}

class InstrumentTimingOnJack : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        auto started = LiveRig::start(GetParam());
        if (!started && started.error() == "jackd is not installed") GTEST_SKIP() << started.error();
        ASSERT_TRUE(started) << started.error();
        rig = std::move(*started);
    }

    std::unique_ptr<LiveRig> rig;
};

TEST_P(InstrumentTimingOnJack, TheLoggingSynthHearsEveryNoteOnItsSampleAfterPlaySeekAndLoopWrap) {
    // From play: 64 notes, the first on the first sample played.
    const std::vector<project::MidiNote> grid = grid_notes(60);
    // After a seek to beat 7: a note held across the seek position, then
    // notes from the first sample after it on.
    const std::uint64_t seek_to = 7 * kBeat;
    const project::MidiNote held = note_at(seek_to - 4000, 7000, 72);
    std::vector<project::MidiNote> after_seek;
    for (std::uint64_t j = 0; j < 8; ++j) after_seek.push_back(note_at(seek_to + j * kSpacing + 11 * j, kNoteFrames, 62));
    // In a loop over beat 10: notes from the loop's first sample to one that
    // starts on its last sample and sounds across its end, and one held
    // across the loop start, struck again on the sample of every wrap.
    const std::uint64_t loop_start = 10 * kBeat;
    const std::uint64_t loop_end = 11 * kBeat;
    std::vector<project::MidiNote> in_loop;
    for (std::uint64_t j = 0; j < 15; ++j) in_loop.push_back(note_at(loop_start + j * kSpacing, kNoteFrames, 64));
    const project::MidiNote across_end = note_at(loop_end - 1, kNoteFrames, 65);
    const project::MidiNote across_start = note_at(loop_start - 2000, 4000, 66);

    std::vector<project::MidiNote> notes = grid;
    notes.push_back(held);
    notes.insert(notes.end(), after_seek.begin(), after_seek.end());
    notes.insert(notes.end(), in_loop.begin(), in_loop.end());
    notes.push_back(across_end);
    notes.push_back(across_start);
    const project::TrackPlugin synth = plugin_slot("synth", daw::plugin_vst3::testing::synth_class());
    const NoteLog log;
    (void)rig->load(synth);
    rig->transport(tc::SetProject{instrument_project(synth, notes, 16.0)});

    rig->transport(tc::Play{});
    ASSERT_TRUE(rig->reaches(kGridNotes * kSpacing + 2000));
    rig->transport(tc::Seek{7.0});
    ASSERT_TRUE(rig->reaches(seek_to + 8 * kSpacing + 1000));
    ASSERT_LT(log.samples(72, true).size(), 2u) << "the audio played on to the held note before the seek";
    rig->transport(tc::SetLoopRange{true, 10.0, 11.0});
    rig->transport(tc::Seek{10.0});
    // Two whole passes, once the third has begun.
    ASSERT_TRUE(eventually([&] { return log.samples(64, true).size() > 2 * in_loop.size(); }, 30s));
    rig->transport(tc::Stop{});
    std::this_thread::sleep_for(300ms);
    const std::int32_t after_stop = log.count();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(log.count(), after_stop) << "nothing plays after the stop";

    EXPECT_EQ(log.samples(60, true), samples_of(grid));
    EXPECT_EQ(log.samples(60, false), samples_of(grid, true));
    EXPECT_EQ(log.samples(72, true), std::vector<std::int64_t>{std::int64_t(seek_to)}) << "chased at the seek position";
    EXPECT_EQ(log.samples(72, false), samples_of({held}, true));
    EXPECT_EQ(log.samples(62, true), samples_of(after_seek));
    EXPECT_EQ(log.samples(62, false), samples_of(after_seek, true));

    std::vector<std::int64_t> loop_ons = log.samples(64, true);
    loop_ons.resize(2 * in_loop.size());
    EXPECT_EQ(loop_ons, repeated(samples_of(in_loop), 2));
    std::vector<std::int64_t> loop_offs = log.samples(64, false);
    loop_offs.resize(std::min(loop_offs.size(), 2 * in_loop.size()));
    EXPECT_EQ(loop_offs, repeated(samples_of(in_loop, true), 2));
    const std::vector<std::int64_t> across_ons = log.samples(65, true);
    ASSERT_GE(across_ons.size(), 2u);
    EXPECT_EQ(across_ons[0], std::int64_t(loop_end - 1));
    EXPECT_EQ(across_ons[1], std::int64_t(loop_end - 1));
    std::vector<std::int64_t> chased = log.samples(66, true);
    ASSERT_GE(chased.size(), 3u);
    chased.resize(3);
    EXPECT_EQ(chased, std::vector<std::int64_t>(3, std::int64_t(loop_start))) << "at the seek and at each wrap";
    // The note across the loop end is released at each wrap, never doubled;
    // at the stop nothing is left sounding.
    std::map<std::int32_t, int> sounding;
    for (const DtpNoteEvent& event : log.events()) {
        int& count = sounding[event.pitch];
        count += event.on != 0 ? 1 : -1;
        EXPECT_GE(count, 0) << "pitch " << event.pitch << " released twice at " << event.sample;
        EXPECT_LE(count, 1) << "pitch " << event.pitch << " struck twice at " << event.sample;
    }
    for (const auto& [pitch, count] : sounding) EXPECT_EQ(count, 0) << "pitch " << pitch << " left sounding";
}

TEST_P(InstrumentTimingOnJack, NoteExpressionSynthStartsEveryNoteWhereTheOfflineRenderDoes) {
    ASSERT_TRUE(daw::plugin_vst3::testing::outside_bundles_present({"note-expression-synth.vst3"}));
    const daw::plugin_api::PluginIdentifier identifier = note_expression_synth();
    const project::TrackPlugin nes = plugin_slot("nes", identifier);
    const std::vector<project::MidiNote> notes = grid_notes(69);
    const project::Project project = instrument_project(nes, notes, 5.0);

    daw::testing::TemporaryFolder folder("nes-offline");
    daw::plugin_vst3::Vst3Host offline_host;
    const std::atomic<bool> cancel{false};
    auto rendered = mixdown::render_project_to_wav(project, offline_host, {}, kTimingRate, {}, folder.path() / "mix.wav",
                                                   cancel, {}, false);
    ASSERT_TRUE(rendered) << rendered.error();
    const std::vector<float> mix = testing::read_left_channel(folder.path() / "mix.wav");
    ASSERT_FALSE(mix.empty());
    std::vector<std::int64_t> offline;
    for (const std::size_t frame : onsets(mix)) {
        offline.push_back(static_cast<std::int64_t>(frame));
    }
    // The synth's first sample of a note is silent; the next one sounds.
    std::vector<std::int64_t> expected = samples_of(notes);
    for (std::int64_t& sample : expected) ++sample;
    ASSERT_EQ(offline, expected) << "the offline render places every note on its sample";

    (void)rig->load(nes);
    rig->transport(tc::SetProject{project});
    EXPECT_EQ(rig->played_onsets(kGridNotes * kSpacing, offline), offline);
}

// A sine clip under a loop that the audio thread wraps, recorded from the
// engine's port: from the clip's first sample on, the recording is the loop
// unrolled, sample for sample, through ten wraps.
TEST_P(InstrumentTimingOnJack, ALoopedClipPlaysOnTheEnginePortsAsTheLoopUnrolled) {
    struct Case {
        const char* name;
        std::uint64_t clip_start;
        std::uint64_t clip_end;
    };
    // A loop of a quarter beat from beat 1.
    const std::uint64_t loop_start = kBeat;
    const std::uint64_t loop_end = kBeat + kBeat / 4;
    const std::uint64_t length = loop_end - loop_start;
    constexpr std::size_t kWraps = 10;
    for (const Case c : {Case{"the loop holds the whole clip", loop_start, loop_end},
                         Case{"the loop lies inside the clip", loop_start - 3000, loop_end + 5000}}) {
        SCOPED_TRACE(c.name);
        // A cosine starts on a sample that sounds, which places the recording.
        auto pcm = std::make_shared<std::vector<float>>(2 * (c.clip_end - c.clip_start));
        for (std::size_t f = 0; f < c.clip_end - c.clip_start; ++f) {
            const auto v = static_cast<float>(0.25 * std::cos(2.0 * M_PI * 440.0 * f / kTimingRate) + 0.5);
            (*pcm)[2 * f] = (*pcm)[2 * f + 1] = v;
        }
        const AudioSourceId clip{daw::core::stable_hash_u64(c.name)};
        rig->send_to_engine(MasterCommand::AddSource{
            clip, std::make_unique<daw::audio_graph::TimelinePcmSource>(daw::audio_graph::SourceGainShape{}, "sine",
                                                                         pcm, c.clip_start, c.clip_end, 0)});
        rig->transport(tc::SetLoopRange{true, 1.0, 1.25});
        const std::size_t count = (loop_end - c.clip_start) + kWraps * length;
        // The first frame, counted from the clip's first sample, that is not the
        // loop unrolled; `count` when all are.
        const auto first_difference = [&](const std::vector<float>& heard) -> std::size_t {
            const auto sounding = std::find_if(heard.begin(), heard.end(), [](float v) { return v != 0.0f; });
            const auto at = static_cast<std::size_t>(sounding - heard.begin());
            std::uint64_t timeline = c.clip_start;
            for (std::size_t i = 0; i < count; ++i) {
                if (at + i >= heard.size() || heard[at + i] != (*pcm)[2 * (timeline - c.clip_start)]) return i;
                if (++timeline == loop_end) timeline = loop_start;
            }
            return count;
        };
        // A take that differs after a server overrun, which may have cost it a
        // period, is taken again.
        std::size_t differs_at = 0;
        for (int attempt = 0; attempt < 4; ++attempt) {
            const std::optional<JackRecording> take = rig->record_play(c.clip_start + count + kTimingRate / 4);
            if (!take) break;
            differs_at = first_difference(take->channels[0]);
            if (differs_at == count || take->xruns == 0) break;
        }
        rig->send_to_engine(MasterCommand::RemoveSource{clip});
        EXPECT_EQ(differs_at, count) << "the recording leaves the unrolled loop here";
    }
}

// A one-bar project played into its end, recorded from the engine's port:
// the stop that ends it moves the transport back to the start, and what sounds
// after the last frame is only the tail of what played there (nothing, here),
// never the project's first frames.
TEST_P(InstrumentTimingOnJack, PlayingIntoTheProjectsEndSoundsNothingOfItsStart) {
    constexpr std::uint64_t kBlip = kTimingRate / 10;
    constexpr std::uint64_t kBar = 4 * kBeat;
    auto pcm = std::make_shared<std::vector<float>>(2 * kBlip, 0.5f);
    const AudioSourceId blip{daw::core::stable_hash_u64("blip")};
    rig->send_to_engine(MasterCommand::AddSource{
        blip, std::make_unique<daw::audio_graph::TimelinePcmSource>(daw::audio_graph::SourceGainShape{}, "blip", pcm,
                                                                     0, kBlip, 0)});
    project::Project one_bar;
    one_bar.model.bpm = 120.0F;
    one_bar.model.length_bars = 1;
    one_bar.model.arrangements.push_back({.id = "arr", .name = "Main"});
    one_bar.model.active_arrangement_id = "arr";
    rig->transport(tc::SetProject{one_bar});

    std::vector<std::size_t> heard;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::optional<JackRecording> take = rig->record_play(kBar + kTimingRate);
        if (!take) break;
        const std::vector<float>& left = take->channels[0];
        heard.clear();
        const auto first = std::find_if(left.begin(), left.end(), [](float v) { return v != 0.0f; });
        ASSERT_NE(first, left.end()) << "the blip sounds";
        const auto at = static_cast<std::size_t>(first - left.begin());
        for (std::size_t i = at + kBlip; i < left.size(); ++i) {
            if (left[i] != 0.0f) heard.push_back(i - at);
        }
        if (heard.empty() || take->xruns == 0) break;
    }
    rig->send_to_engine(MasterCommand::RemoveSource{blip});
    EXPECT_TRUE(heard.empty()) << heard.size() << " frames sound after the blip, the first " << heard.front()
                               << " frames after its start";
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, InstrumentTimingOnJack, ::testing::Values(64u, 256u, 1024u),
                         [](const auto& info) { return std::to_string(info.param) + "Frames"; });

// The synth behind an insert that delays its audio by the 37 samples it
// reports: sent that much early, its note sounds on the same timeline sample
// as audio does, a click of an audio source a beat before it, and the synth
// is told the project position of the note it receives.
TEST(InstrumentAlignmentOnJack, ASynthBehindALatentInsertSoundsOnTheTimelineSampleOfAudio) {
    auto started = LiveRig::start(256);
    if (!started && started.error() == "jackd is not installed") GTEST_SKIP() << started.error();
    ASSERT_TRUE(started) << started.error();
    const std::unique_ptr<LiveRig> rig = std::move(*started);
    const std::uint64_t click_at = kBeat / 2 + 37;
    const std::uint64_t note_sample = sample_of(1.5) + 5;
    auto click = std::make_shared<std::vector<float>>(2 * 64, 0.5f);
    rig->send_to_engine(MasterCommand::AddSource{
        AudioSourceId{daw::core::stable_hash_u64("click")},
        std::make_unique<daw::audio_graph::TimelinePcmSource>(daw::audio_graph::SourceGainShape{}, "click", click,
                                                               click_at, click_at + 64, 0)});
    const project::TrackPlugin synth = plugin_slot("synth", daw::plugin_vst3::testing::synth_class());
    const AudioSourceId source = rig->load(synth);
    (void)rig->append_insert(source, "latent",
                             daw::plugin_vst3::testing::test_class("Latent", DTP_PLAIN_EFFECT_CID));
    rig->install_delay_compensation();
    const NoteLog log;
    rig->transport(tc::SetProject{instrument_project(synth, {note_at(note_sample, kNoteFrames, 69)}, 4.0)});

    // The synth's first sample of a note is silent.
    const std::vector<std::int64_t> aligned{std::int64_t(click_at), std::int64_t(note_sample) + 1};
    EXPECT_EQ(rig->played_onsets(2 * kBeat, aligned), aligned);
    const std::vector<std::int64_t> struck = log.samples(69, true);
    ASSERT_FALSE(struck.empty());
    EXPECT_EQ(struck.front(), std::int64_t(note_sample))
        << "sent early by the latency, the note comes with the position it belongs to";
}

// A new instrument track no mixer command has touched plays as loud as in its
// export: the live strip starts where the export's does, at 0 dB, centred,
// under the track pan law.
TEST(InstrumentLevelOnJack, AnUntouchedInstrumentTrackPlaysAtItsExportLevel) {
    const project::TrackPlugin synth = plugin_slot("synth", daw::plugin_vst3::testing::synth_class());
    const project::Project project = instrument_project(synth, {note_at(kBeat / 2, kBeat, 69)}, 4.0);
    daw::testing::TemporaryFolder folder("level-offline");
    daw::plugin_vst3::Vst3Host offline_host;
    const std::atomic<bool> cancel{false};
    auto rendered = mixdown::render_project_to_wav(project, offline_host, {}, kTimingRate, {}, folder.path() / "mix.wav",
                                                   cancel, {}, false);
    ASSERT_TRUE(rendered) << rendered.error();
    float exported = 0.0f;
    for (const float sample : testing::read_left_channel(folder.path() / "mix.wav")) {
        exported = std::max(exported, std::abs(sample));
    }
    ASSERT_GT(exported, 0.1f);

    auto started = LiveRig::start(256);
    if (!started && started.error() == "jackd is not installed") GTEST_SKIP() << started.error();
    ASSERT_TRUE(started) << started.error();
    const std::unique_ptr<LiveRig> rig = std::move(*started);
    (void)rig->load(synth);
    rig->transport(tc::SetProject{project});
    EXPECT_NEAR(rig->played_peak(2 * kBeat), exported, 1e-5f);
}

// Per pitch, the note-ons minus the note-offs of `events`; `ill` names the
// first note-off without a note sounding or note-on of a note already sounding.
std::map<std::int32_t, int> sounding_after(const std::vector<DtpNoteEvent>& events, std::string* ill = nullptr) {
    std::map<std::int32_t, int> sounding;
    for (const DtpNoteEvent& event : events) {
        int& count = sounding[event.pitch];
        count += event.on != 0 ? 1 : -1;
        if (ill != nullptr && ill->empty() && (count < 0 || count > 1)) {
            *ill = "pitch " + std::to_string(event.pitch) + (count < 0 ? " released unsounded at " : " struck twice at ") +
                   std::to_string(event.sample);
        }
    }
    return sounding;
}

struct SoundingEdit {
    const char* name;
    std::function<void(std::vector<project::MidiNote>&)> edit;
};

// A note [0, 8) of pitch 69, or a clip of short notes, playing; a beat in,
// the edited project is installed. While it plays on, what the old project
// left sounding ends, within a few blocks; nothing is released that never
// sounded, and nothing is struck twice.
TEST(InstrumentEditsOnJack, AnEditWhilePlayingEndsTheNotesItNoLongerHoldsAndNoOthers) {
    auto started = LiveRig::start(256);
    if (!started && started.error() == "jackd is not installed") GTEST_SKIP() << started.error();
    ASSERT_TRUE(started) << started.error();
    const std::unique_ptr<LiveRig> rig = std::move(*started);
    const project::TrackPlugin synth = plugin_slot("synth", daw::plugin_vst3::testing::synth_class());
    (void)rig->load(synth);

    const std::vector<project::MidiNote> long_note{note_at(0, 8 * kBeat, 69)};
    const std::vector<SoundingEdit> edits{
        {"moved to beat 100", [](auto& notes) { notes[0].start_beat = 100.0; }},
        {"deleted", [](auto& notes) { notes.clear(); }},
        {"re-pitched to 72", [](auto& notes) { notes[0].pitch = 72; }},
        {"shortened to end after the edit", [](auto& notes) { notes[0].length_beats = 1.5; }},
    };
    for (const bool looped : {false, true}) {
        for (const SoundingEdit& edit : edits) {
            SCOPED_TRACE(std::string(edit.name) + (looped ? ", in a loop over beats 0 to 2" : ""));
            rig->transport(tc::SetLoopRange{looped, 0.0, 2.0});
            const NoteLog log;
            rig->transport(tc::SetProject{instrument_project(synth, long_note, 16.0)});
            rig->transport(tc::Play{});
            ASSERT_TRUE(rig->reaches(kBeat));
            std::vector<project::MidiNote> edited = long_note;
            edit.edit(edited);
            rig->transport(tc::SetProject{instrument_project(synth, edited, 16.0)});
            const std::uint64_t edited_at = rig->position();
            EXPECT_TRUE(eventually([&] { return sounding_after(log.events())[69] == 0; }, 2s))
                << "69 still sounds while playing on";
            const std::uint64_t released_by = rig->position();
            // Past the shortened note's end, or in the loop through a wrap and half a beat on.
            if (looped) {
                ASSERT_TRUE(eventually([&] { return rig->position() < edited_at; }, 30s));
                ASSERT_TRUE(rig->reaches(kBeat / 2));
            } else {
                ASSERT_TRUE(rig->reaches(std::max(edited_at, sample_of(1.5)) + kBeat / 2));
            }
            std::string ill;
            const std::map<std::int32_t, int> sounding = sounding_after(log.events(), &ill);
            rig->transport(tc::Stop{});
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(ill, "");
            const std::vector<std::int64_t> offs = log.samples(69, false);
            ASSERT_FALSE(offs.empty());
            if (edit.name[0] == 's') {
                EXPECT_EQ(offs.front(), std::int64_t(sample_of(1.5))) << "the shortened note ends on its new end";
            } else {
                EXPECT_LE(offs.front(), std::int64_t(released_by)) << "released while playing";
            }
            if (!looped) {
                EXPECT_EQ(sounding.count(72) != 0 ? sounding.at(72) : 0, 0) << "72 never started";
                EXPECT_TRUE(log.samples(72, false).empty()) << "no note-off for a note that never started";
            }
            std::string ill_after_stop;
            for (const auto& [pitch, count] : sounding_after(log.events(), &ill_after_stop)) {
                EXPECT_EQ(count, 0) << "pitch " << pitch << " left sounding by the stop";
            }
            EXPECT_EQ(ill_after_stop, "");
        }
    }
    rig->transport(tc::SetLoopRange{false, 0.0, 2.0});

    // Clearing a clip of short notes while it plays: the note struck from
    // what was sent ahead ends too. Sounding most of the time, one note is
    // nearly always struck when the clip goes.
    std::vector<project::MidiNote> short_notes;
    for (int k = 0; k < kGridNotes; ++k) short_notes.push_back(note_at(k * kSpacing, 1200, 60));
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE("clearing the short notes, run " + std::to_string(run));
        const NoteLog log;
        rig->transport(tc::SetProject{instrument_project(synth, short_notes, 16.0)});
        rig->transport(tc::Play{});
        ASSERT_TRUE(rig->reaches(kBeat / 2 + std::uint64_t(run) * 700));
        rig->transport(tc::SetProject{instrument_project(synth, {}, 16.0)});
        EXPECT_TRUE(eventually([&] { return sounding_after(log.events())[60] == 0; }, 2s)) << "a note is left sounding";
        std::string ill;
        (void)sounding_after(log.events(), &ill);
        EXPECT_EQ(ill, "");
        rig->transport(tc::Stop{});
        std::this_thread::sleep_for(200ms);
    }
}

// 20,000 notes before a loop of a few samples once froze the worker: every
// pass walked them all again inside the engine lock, hundreds of passes a
// cycle, and no stop got through. Such a loop now plays through; the
// shortest loop the commands take wraps on, the note held across its start
// struck again on every wrap, and a stop still ends it.
TEST(ShortLoopsOnJack, AfterManyNotesALoopOfAFewSamplesPlaysThroughAndTheShortestLoopStops) {
    auto started = LiveRig::start(256);
    if (!started && started.error() == "jackd is not installed") GTEST_SKIP() << started.error();
    ASSERT_TRUE(started) << started.error();
    const std::unique_ptr<LiveRig> rig = std::move(*started);
    std::vector<project::MidiNote> notes;
    for (std::uint64_t k = 0; k < 20'000; ++k) notes.push_back(note_at(k * 120, 100, 60));
    const double loop_beat = 110.0;
    const std::uint64_t loop_start = sample_of(loop_beat);
    notes.push_back(note_at(loop_start - 1000, kTimingRate, 72));
    const project::TrackPlugin synth = plugin_slot("synth", daw::plugin_vst3::testing::synth_class());
    const NoteLog log;
    (void)rig->load(synth);
    rig->transport(tc::SetProject{instrument_project(synth, notes, 120.0)});

    rig->transport(tc::SetLoopRange{true, loop_beat, loop_beat + 2.4 / kBeat});
    rig->transport(tc::Seek{loop_beat});
    rig->transport(tc::Play{});
    EXPECT_TRUE(rig->reaches(loop_start + kTimingRate)) << "2.4 samples are too short to loop";
    rig->transport(tc::Stop{});
    ASSERT_TRUE(eventually([&] { return rig->stopped(); }, 30s));

    // 1500 samples at 120 bpm: 32 wraps a second.
    rig->transport(tc::SetLoopRange{true, loop_beat, loop_beat + daw::transport::kShortestLoopBeats});
    rig->transport(tc::Seek{loop_beat});
    rig->transport(tc::Play{});
    EXPECT_TRUE(eventually([&] { return log.samples(72, true).size() > 40; }, 30s));
    rig->transport(tc::Stop{});
    EXPECT_TRUE(eventually([&] { return rig->stopped(); }, 30s));
    const std::vector<std::int64_t> struck = log.samples(72, true);
    EXPECT_EQ(std::count(struck.begin(), struck.end(), std::int64_t(loop_start)), std::ptrdiff_t(struck.size()))
        << "struck on the loop start's sample at each seek and wrap";
}

} // namespace
} // namespace korvanel::engine_worker
