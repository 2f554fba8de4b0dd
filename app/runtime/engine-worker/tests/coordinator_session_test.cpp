// The engine worker running the real playback session coordinator: a project
// installed through a transport command and played moves the engine's clock
// and the published snapshot, MIDI from a project input port plays through to
// the track's output and is recorded while recording, an autosave target
// saves the installed project, and a new engine rate resets the real mixer
// input factory. Cycle by cycle on the test's thread over the fake back end,
// and once through `Engine::start` on a paced fake stream.

#include "support/worker_rig.hpp"

#include "korvanel/engine_worker/coordinator_session.hpp"
#include "korvanel/engine_worker/engine.hpp"
#include "korvanel/engine_worker/mixer_input_factory_port.hpp"

#include "korvanel/audio_engine/mixer_input_source_factory.hpp"

#include "daw/engine/track_input_source_id.hpp"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace korvanel::engine_worker {
namespace {

using namespace std::chrono_literals;
using daw::scheduler::MidiCommand;
using daw::transport::TransportStatus;
using testing::WorkerRig;
namespace tc = transport_command;

// Sets only the name, length and tracks; the rest keeps the defaults of `project::Project`. The
// beat figures in the tests below depend on the default tempo of 120 BPM. Two calls without tracks
// give equal documents, which the replaced-documents test uses to install an unchanged project.
project::Project sixteen_bars(std::vector<project::Track> tracks = {}) {
    project::Project project;
    project.model.name = "Song";
    project.model.length_bars = 16;
    project.model.tracks = std::move(tracks);
    return project;
}

// The channel counts from zero: 2 turns a note-on status of 0x90 into 0x92 on the way out. The
// track has to be armed for its notes to be recorded.
project::Track armed_midi_track(std::string id, std::string input, std::string output, std::uint8_t channel) {
    project::Track track{std::in_place_type<project::MidiTrack>};
    auto& midi = std::get<project::MidiTrack>(track);
    midi.id = std::move(id);
    midi.midi_channel = channel;
    midi.midi_input.emplace(std::move(input));
    midi.midi_output.emplace(std::move(output));
    midi.armed = true;
    return track;
}

// The parse result is dereferenced without a check, so callers must pass three bytes that form a
// valid message.
daw::midi::MidiMessage message(std::array<std::uint8_t, 3> bytes) { return *daw::midi::MidiMessage::parse(bytes); }

// The ports the session opened, each with the post its messages go through.
struct OpenedInputs {
    // Guards `open`. Connections come and go on whichever thread runs the session, which is the
    // worker's thread once an `Engine` is started.
    std::mutex mutex;
    // Keyed by port name. An entry lives exactly as long as its `Connection`, so the map shows
    // which ports the session holds at the moment.
    std::map<std::string, playback::MidiInputPost> open;

    // Ties a port's entry to the lifetime of the object the session owns: dropping the connection
    // is what closes the port. It shares ownership of the registry, so a session that outlives the
    // test's own pointer can still unregister.
    class Connection final : public playback::MidiInputConnection {
    public:
        Connection(std::shared_ptr<OpenedInputs> inputs, std::string port)
            : inputs_(std::move(inputs)), port_(std::move(port)) {}
        ~Connection() override {
            const std::scoped_lock lock(inputs_->mutex);
            inputs_->open.erase(port_);
        }

    private:
        std::shared_ptr<OpenedInputs> inputs_;
        std::string port_;
    };

    // Works in two steps. The session first hands over the post its messages must go through, then
    // calls the returned opener once per port name. Both lambdas hold the registry by shared
    // pointer, and the inner one keeps its own copy of the post. Opening never reports an error
    // here.
    static MidiInputOpenerFactory opener(const std::shared_ptr<OpenedInputs>& inputs) {
        return [inputs](playback::MidiInputPost post) -> playback::MidiInputOpener {
            return [inputs, post](const std::string& port)
                       -> std::expected<std::unique_ptr<playback::MidiInputConnection>, std::string> {
                const std::scoped_lock lock(inputs->mutex);
                // `emplace` leaves an existing entry alone, so the fake assumes that a port is
                // closed before it is opened again.
                inputs->open.emplace(port, post);
                return std::make_unique<Connection>(inputs, port);
            };
        };
    }
    bool is_open(const std::string& port) {
        const std::scoped_lock lock(mutex);
        return open.contains(port);
    }
    // As the port's forwarder thread would.
    void receive(const std::string& port, const daw::midi::MidiMessage& message) {
        const std::scoped_lock lock(mutex);
        // Calls the post on the caller's thread with the mutex held, so a post must not open or
        // close a port itself: that would lock the same mutex twice. `at` throws for a port that
        // is not open, which is why the test asserts `is_open` first.
        open.at(port)(port, message);
    }
};

// Copies of what one write was asked to save, so the test can compare them after the job and its
// project are gone.
struct SavedGeneration {
    std::filesystem::path folder;
    std::string key;
    std::string project_name;
};

// Stands in for the disk: a write only adds an entry to a list. The autosave thread writes while
// the test's thread waits and reads, so the list is used only under the mutex.
class RecordingAutosaveStore final : public recovery::AutosaveStore {
public:
    // Succeeds each time and ignores the unnamed number and the cancel flag, so even a cancelled
    // job would show up in the list.
    std::expected<std::filesystem::path, std::string> write_generation(const std::filesystem::path& folder,
                                                                       std::string_view key,
                                                                       const project::Project& project, std::uint64_t,
                                                                       const recovery::AutosaveCancelFlag&) override {
        const std::scoped_lock lock(mutex_);
        saved_.push_back({folder, std::string(key), project.model.name});
        written_.notify_all();
        return folder / key;
    }
    // Returns a copy, so the caller can look through it without the lock while the autosave thread
    // goes on writing.
    [[nodiscard]] std::vector<SavedGeneration> saved() const {
        const std::scoped_lock lock(mutex_);
        return saved_;
    }
    // `count` is the total since the store was made, not the number of new writes. The predicate
    // is checked before sleeping, so a write that came earlier returns true at once; false means
    // the limit passed first.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return written_.wait_for(lock, limit, [&] { return saved_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable written_;
    std::vector<SavedGeneration> saved_;
};

// Adds to the worker rig what the real coordinator needs from outside: a manual clock of its own,
// fake input ports and a fake autosave store. The rig keeps a pointer to each, so a test can drive
// and inspect what the session uses.
struct CoordinatorRig : WorkerRig {
    std::shared_ptr<playback::ManualMonotonicClock> time = std::make_shared<playback::ManualMonotonicClock>();
    std::shared_ptr<OpenedInputs> inputs = std::make_shared<OpenedInputs>();
    std::shared_ptr<RecordingAutosaveStore> store = std::make_shared<RecordingAutosaveStore>();

    // Each call gives fresh options that share the same clock, ports and store, so a session made
    // from them directly is observed in the same way as one made by `build_session`.
    CoordinatorSessionOptions options() {
        CoordinatorSessionOptions options;
        options.autosave_dir = "/autosave";
        options.autosave_store = store;
        options.midi_input_opener = OpenedInputs::opener(inputs);
        options.time = time;
        return options;
    }
    void build_session() {
        // The factory is set before `build()` so that the cycle gets the real coordinator.
        // Anything else a test swaps in the rig, such as the input factory or the audio engine, is
        // also put in place before this call.
        session_factory = coordinator_session_factory(options());
        build();
    }
    // One worker cycle 16 ms after the last, on both clocks.
    void next_cycle() {
        advance(16ms);
        // The worker and the session read different clocks. Moving only one would let the worker's
        // rate limits and the session's transport and autosave times drift apart.
        time->advance(16ms);
        // An ASSERT in a helper leaves only the helper, not the test that called it. `run_once`
        // returns false when the cycle has handled a shutdown.
        ASSERT_TRUE(run_once());
    }
    // The autosave worker writes on its own thread and is busy until it has
    // finished the last job, so a due autosave may wait for a later cycle.
    void cycle_until_saved(std::size_t count) {
        // At most 500 cycles: 8 s of manual time, little beside the 601 s jumps of the autosave
        // test, and about 2.5 s of real waiting before the test fails.
        for (int i = 0; i < 500; ++i) {
            next_cycle();
            // This waits in real time, because moving the manual clocks gives the autosave thread
            // no time to run.
            if (store->wait_for(count, 5ms)) return;
        }
        FAIL() << "no autosave number " << count;
    }
    // Keeps only the sends, in the order they were issued, and skips the other kinds of MIDI
    // command. The sink is read without a lock because the rig's cycles run on the test's own
    // thread.
    [[nodiscard]] std::vector<MidiCommand::Send> sent_midi() const {
        std::vector<MidiCommand::Send> sent;
        for (const auto& command : midi->commands) {
            if (const auto* send = std::get_if<MidiCommand::Send>(&command.value)) sent.push_back(*send);
        }
        return sent;
    }
};

TEST(CoordinatorSession, AnInstalledProjectPlayedMovesTheEngineClockAndThePublishedSnapshot) {
    CoordinatorRig rig;
    rig.start_audio_engine();
    rig.build_session();
    rig.send(Command::Transport{tc::SetProject{sixteen_bars()}});
    rig.send(Command::Transport{tc::Play{}});
    // One cycle takes both commands in the order they were sent, so the project is installed by
    // the time playback starts.
    rig.next_cycle();
    // Takes the clock out of the call so that its position can be read later without going through
    // `with_engine` again.
    const auto clock = rig.engine.with_engine([](daw::engine::AudioEngine* engine) { return engine->clock(); });
    // Renders 8 blocks of 256, or 2048 samples. The 16 ms of the next cycle would be only 768
    // samples at 48 kHz, so a position of 2048 can't have come from the manual clock.
    for (int block = 0; block < 8; ++block) rig.pump(256);
    // The snapshot is refreshed only by a cycle, so the rendered blocks show up in it after this
    // one.
    rig.next_cycle();

    EXPECT_EQ(clock->position(), 8u * 256u);
    const engine_event::TransportSnapshot snapshot = rig.snapshot->copy();
    EXPECT_EQ(snapshot.status, TransportStatus::Playing);
    EXPECT_EQ(snapshot.position_samples, clock->position()) << "the session follows the engine's sample counter";
    // At 48 kHz and 120 BPM a beat is 24,000 samples, so 2048 samples are about 0.085 beats.
    EXPECT_DOUBLE_EQ(snapshot.position_beats, 2048.0 / 24'000.0);
    EXPECT_TRUE(rig.cycle->session().has_project());
    const auto published = rig.events->of<engine_event::EngineEvent::TransportSnapshot>();
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back().payload, snapshot);
}

TEST(CoordinatorSession, MidiFromTheTracksInputPlaysThroughToItsOutputAndIsRecordedWhileRecording) {
    CoordinatorRig rig;
    // No audio engine is started in this test, so the position follows the manual clock: 16 ms a
    // cycle, or 0.032 beats at 120 BPM.
    rig.build_session();
    rig.send(Command::Transport{tc::SetProject{sixteen_bars({armed_midi_track("keys", "Keyboard", "Synth", 2)})}});
    rig.next_cycle();
    ASSERT_TRUE(rig.inputs->is_open("Keyboard")) << "the install opens the ports the tracks name";

    // The message waits until the next cycle, which is what plays it through. It arrives on the
    // first channel (0x90) and has to leave on the track's (0x92).
    rig.inputs->receive("Keyboard", message({0x90, 60, 100}));
    rig.next_cycle();
    const auto thru = rig.sent_midi();
    ASSERT_EQ(thru.size(), 1u);
    EXPECT_EQ(thru[0].port, "Synth");
    EXPECT_EQ((std::array{thru[0].bytes[0], thru[0].bytes[1], thru[0].bytes[2]}),
              (std::array<std::uint8_t, 3>{0x92, 60, 100}))
        << "on the track's channel";
    EXPECT_TRUE(rig.events->of<engine_event::EngineEvent::RecordedNote>().empty()) << "not recording";

    // Record mode is switched on ahead of play, and both are handled in one cycle, so the
    // transport is already rolling and recording when the next note arrives.
    rig.send(Command::SetRecordMode{true});
    rig.send(Command::Transport{tc::Play{}});
    rig.next_cycle();
    rig.inputs->receive("Keyboard", message({0x90, 64, 90}));
    rig.next_cycle();
    // The note-on was taken by the cycle just above. These 31 cycles and the one that takes the
    // note-off put 32 steps between the two.
    for (int i = 0; i < 31; ++i) rig.next_cycle(); // released 32 cycles of 16 ms later
    rig.inputs->receive("Keyboard", message({0x80, 64, 0}));
    rig.next_cycle();
    const auto recorded = rig.events->of<engine_event::EngineEvent::RecordedNote>();
    // A note is reported once its release is known. Pitch 60, played before recording and never
    // released, must not appear here.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].payload.track_ids, std::vector<std::string>{"keys"});
    EXPECT_EQ(recorded[0].payload.pitch, 64);
    EXPECT_EQ(recorded[0].payload.velocity, 90);
    // 32 steps of 0.016 s are 0.512 s, and at 2 beats a second that makes 1.024 beats. The
    // tolerance only absorbs rounding.
    EXPECT_NEAR(recorded[0].payload.length_beats, 32 * 0.016 * 2.0, 1e-9);

    rig.send(Command::Transport{tc::SetProject{sixteen_bars()}});
    rig.next_cycle();
    EXPECT_FALSE(rig.inputs->is_open("Keyboard")) << "a project without the track closes its port";
}

TEST(CoordinatorSession, AnAutosaveTargetSavesTheInstalledProjectEachIntervalUntilItIsCleared) {
    CoordinatorRig rig;
    rig.build_session();
    rig.send(Command::SetAutosaveTarget{"song-1"});
    rig.send(Command::Transport{tc::SetProject{sixteen_bars()}});
    rig.next_cycle();
    // Jumps the session's clock past a whole autosave interval, so the next cycles find a save due
    // without any real waiting.
    rig.time->advance(601s);
    rig.cycle_until_saved(1);

    rig.send(Command::SetAutosaveTarget{""});
    rig.next_cycle();
    rig.time->advance(601s);
    // An interval has passed with no target set, and this cycle gives the session its chance to
    // start a save it should not make.
    rig.next_cycle();
    rig.send(Command::SetAutosaveTarget{"song-2"});
    // The new target is taken up before the clock jumps, so the interval that follows passes with
    // it in place.
    rig.next_cycle();
    rig.time->advance(601s);
    // The count is a total, so this waits for one more save. A stray save from the cleared period
    // would take the second place in the list and fail the key check below.
    rig.cycle_until_saved(2);
    const auto saved = rig.store->saved();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].folder, "/autosave");
    EXPECT_EQ(saved[0].key, "song-1");
    EXPECT_EQ(saved[0].project_name, "Song");
    EXPECT_EQ(saved[1].key, "song-2") << "one job at a time in order: nothing was saved while cleared";
}

TEST(CoordinatorSession, AnEngineAtANewRateResetsTheRealMixerInputFactory) {
    CoordinatorRig rig;
    rig.start_audio_engine(44'100);
    // The hub starts at 48 kHz while the engine runs at 44.1 kHz, so the check at the end passes
    // only if a cycle carried the engine's rate over.
    auto hub = std::make_shared<audio_engine::GuardedInputRingHub>(
        daw::audio_graph::InputRingHub(rig.backend, 48'000));
    rig.input_factory =
        real_mixer_input_factory_port(std::make_shared<audio_engine::RealMixerInputSourceFactory>(hub));
    rig.build_session();
    rig.next_cycle();
    // Declared last, so it is released before the rig is torn down and can't block a teardown that
    // needs the hub's mutex.
    const std::scoped_lock lock(hub->mutex);
    EXPECT_EQ(hub->hub.engine_sample_rate(), 44'100u);
}

// The application's registry with the figures of one track and a manual offset.
std::shared_ptr<RecordingLatencyRegistry> profile_registry() {
    auto registry = std::make_shared<RecordingLatencyRegistry>();
    // Track figures of 300 + 0 + 100 samples and the manual 4,400 give the shift of 4,800 expected
    // below.
    registry->install_profiles({{"vox", {.input = 300, .output = 100, .plugin_delay = 0}}});
    registry->set_manual_offset(4'400);
    return registry;
}

project::Track armed_audio_track(std::string id, std::optional<project::MixerInput> input) {
    project::Track track{std::in_place_type<project::AudioTrack>};
    auto& audio = std::get<project::AudioTrack>(track);
    audio.id = std::move(id);
    audio.armed = true;
    audio.mixer_input = std::move(input);
    // A level below full but well above silence, so the normalized gain has to lie strictly
    // between 0 and 1.
    audio.gain_db = -6.0F;
    return track;
}

TEST(CoordinatorSession, ThePortAnswersFromTheInstalledProjectAndTheApplicationsLatencyRegistry) {
    CoordinatorRig rig;
    // The session is made straight from the factory and called directly. No worker cycle runs in
    // this test.
    auto session = coordinator_session_factory(rig.options())(rig.events);
    EXPECT_TRUE(session->capture_candidates().empty()) << "no project";
    EXPECT_FALSE(session->source_id_for_track("vox").has_value());

    // Has an input port just like "vox" and differs only in not being armed, so arming alone
    // explains why it is left out below.
    project::Track unarmed = armed_audio_track("idle", project::InputPortInput{"in-3"});
    std::get<project::AudioTrack>(unarmed).armed = false;
    daw::scheduler::testing::RecordingMidiCommandSink sink;
    daw::midi::Recorder recorder;
    (void)session->dispatch_transport_command(
        tc::SetProject{sixteen_bars({armed_audio_track("vox", project::InputPortInput{"in-1"}),
                                     armed_audio_track("bus-print", project::MixerOutputInput{}),
                                     armed_audio_track("clips", project::TrackSourceInput{}),
                                     armed_audio_track("none", std::nullopt), std::move(unarmed)})},
        sink, recorder);
    // Candidates come in track order. A port input gives its port name and a mixer output gives
    // none; a track source, a missing input and an unarmed track give no candidate at all.
    EXPECT_EQ(session->capture_candidates(),
              (std::vector<AudioCaptureCandidate>{{"vox", "in-1"}, {"bus-print", std::nullopt}}));
    EXPECT_EQ(session->source_id_for_track("vox"), daw::engine::track_input_source_id("vox"));
    const auto gain = session->current_normalized_for_target({.track_id = "vox", .kind = "gain"});
    ASSERT_TRUE(gain.has_value());
    EXPECT_GT(*gain, 0.0);
    EXPECT_LT(*gain, 1.0);

    // The same definition is converted twice with different scope strings: "project-1" has to come
    // out as project scoped and "global" not.
    const project::MidiMappingDefinition knob{
        "knob", project::MidiMappingSource{"Pads", 3, project::MidiMappingCc{21}},
        project::MidiMappingParameterTarget{{.track_id = "vox", .kind = "pan"}}, "scaled", 0.25, 0.75, true};
    const CoreMappingEntry project_entry = session->to_core_entry({knob, "project-1"});
    EXPECT_EQ(project_entry.source, (daw::midi::MappingSource{"Pads", 3, 21}));
    EXPECT_EQ(project_entry.target, (daw::midi::MappingTarget<project::AutomationTarget>{
                                        daw::midi::ParameterTarget<project::AutomationTarget>{{"vox", "pan"}}}));
    EXPECT_EQ(project_entry.takeover, "scaled");
    EXPECT_EQ(project_entry.range_min, 0.25);
    EXPECT_EQ(project_entry.range_max, 0.75);
    EXPECT_TRUE(project_entry.invert);
    EXPECT_TRUE(project_entry.project_scoped);
    EXPECT_FALSE(session->to_core_entry({knob, "global"}).project_scoped);

    // The shift of a take: input + plug-in delay + output + manual offset.
    session->use_recording_latency_registry(profile_registry());
    RecordedTakeFile take{"vox", "recordings/take-1.wav", 4.0, 0, {48'000, 2, 48'000, false}, std::nullopt};
    const auto commit = session->build_recorded_clip_commit(take, {});
    ASSERT_TRUE(commit.has_value());
    // 300 input + 0 plug-in + 100 output + 4,400 manual offset = 4,800 samples.
    EXPECT_EQ(commit->applied_shift_samples, 4'800);
    // 4,800 samples are 0.2 beats at 24,000 samples a beat, so the take moves from beat 4.0 back
    // to 3.8.
    EXPECT_NEAR(commit->clip.start_beat, 3.8, 1e-9);
    // The id comes from the file name without folder or extension: "recordings/take-1.wav" gives
    // "clip-take-1".
    EXPECT_EQ(commit->clip.id, "clip-take-1");
}

TEST(CoordinatorSession, TheStartedWorkerPlaysAnInstalledProjectOnAPacedFakeStream) {
    auto backend = audio_engine::testing::fake_backend_with_output();
    // The stream is driven by a thread of its own, so unlike in the rig tests nobody pumps blocks.
    backend->set_output_driver(daw::audio_device::FakeOutputDriver::Thread);
    audio_engine::AudioEngineState audio;
    audio.store_engine(audio_engine::testing::start_fake_engine(backend));
    Engine engine;
    EngineStartArgs args;
    args.events = std::make_shared<testing::RecordingEventSink>();
    args.audio_engine = audio;
    // The options leave out the rig's manual clock, so time passes without the test's help.
    CoordinatorSessionOptions options;
    options.midi_input_opener = OpenedInputs::opener(std::make_shared<OpenedInputs>());
    args.session_factory = coordinator_session_factory(std::move(options));
    args.midi_out_factory = [] { return std::make_unique<daw::scheduler::testing::RecordingMidiCommandSink>(); };
    engine.start(std::move(args));

    ASSERT_TRUE(engine.send(Command::Transport{tc::SetProject{sixteen_bars()}}));
    ASSERT_TRUE(engine.send(Command::Transport{tc::Play{}}));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    engine_event::TransportSnapshot snapshot;
    // Polls, because playback has no completion to wait for. 4,800 samples are 0.1 s at 48 kHz;
    // the 10 s deadline only keeps a stuck worker from hanging the test, and the checks after the
    // loop then fail.
    do {
        std::this_thread::sleep_for(5ms);
        snapshot = engine.current_snapshot();
    } while (snapshot.position_samples < 4'800 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(snapshot.status, TransportStatus::Playing);
    EXPECT_GE(snapshot.position_samples, 4'800u);
    EXPECT_GT(snapshot.position_beats, 0.0);
    engine.shutdown();
}

// Freeing a large document takes milliseconds: the started worker hands each
// document an install replaces to the release and keeps no reference, so the
// thread the release gives it to frees it, never the worker.
TEST(CoordinatorSession, TheStartedWorkerHandsReplacedDocumentsToTheReleaseWithoutFreeingThem) {
    // The two lists run in parallel: `threads[i]` is the thread that handed over `documents[i]`.
    // Shared with the callback, which may run while the test's thread reads, hence the mutex.
    struct Released {
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<std::shared_ptr<const project::Project>> documents;
        std::vector<std::thread::id> threads;
    };
    auto released = std::make_shared<Released>();
    Engine engine;
    EngineStartArgs args;
    args.events = std::make_shared<testing::RecordingEventSink>();
    CoordinatorSessionOptions options;
    options.midi_input_opener = OpenedInputs::opener(std::make_shared<OpenedInputs>());
    options.release_replaced_project = [released](std::shared_ptr<const project::Project> replaced) {
        const std::scoped_lock lock(released->mutex);
        // Moved rather than copied, so this list holds the receiver's only reference and the use
        // count below shows what the worker kept.
        released->documents.push_back(std::move(replaced));
        released->threads.push_back(std::this_thread::get_id());
        released->arrived.notify_all();
    };
    args.session_factory = coordinator_session_factory(std::move(options));
    args.midi_out_factory = [] { return std::make_unique<daw::scheduler::testing::RecordingMidiCommandSink>(); };
    engine.start(std::move(args));

    project::Project renamed = sixteen_bars();
    renamed.model.name = "Renamed";
    ASSERT_TRUE(engine.send(Command::Transport{tc::SetProject{sixteen_bars()}}));
    // Even an equal document replaces the one before it, so this install hands over the first and
    // the next install hands over this one. "Renamed" stays installed, which is why both released
    // documents are called "Song".
    ASSERT_TRUE(engine.send(Command::Transport{tc::SetProject{sixteen_bars()}})); // unchanged: no rebuild
    ASSERT_TRUE(engine.send(Command::Transport{tc::SetProject{renamed}}));
    {
        std::unique_lock lock(released->mutex);
        ASSERT_TRUE(released->arrived.wait_for(lock, 10s, [&] { return released->documents.size() == 2; }));
    }
    // Gives the worker time to drop references it may still hold just after the handover, and lets
    // an unexpected third document arrive before the count is checked.
    std::this_thread::sleep_for(50ms);
    // Weak pointers don't add to the use count, so they can watch the documents without changing
    // what is measured.
    std::vector<std::weak_ptr<const project::Project>> watched;
    {
        // The worker still runs: only the release's receiver holds the documents.
        const std::scoped_lock lock(released->mutex);
        ASSERT_EQ(released->documents.size(), 2U) << "the first install replaces nothing";
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_NE(released->threads[i], std::this_thread::get_id()) << "handed over on the worker";
            EXPECT_EQ(released->documents[i]->model.name, "Song");
            EXPECT_EQ(released->documents[i].use_count(), 1) << "the worker kept a reference to document " << i;
            watched.push_back(released->documents[i]);
        }
        // Drops the last references on the test's thread. If anything else still held a document,
        // its weak pointer would not have expired below.
        released->documents.clear();
    }
    for (const auto& document : watched) EXPECT_TRUE(document.expired()) << "freed by the thread that took it";
    engine.shutdown();
}

} // namespace
} // namespace korvanel::engine_worker
