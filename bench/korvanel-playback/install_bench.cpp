// Installing a project sent by the user interface into the playback session,
// and the engine worker's autosave tick. The project: 20 instrument tracks of
// 5,000 notes each (100,000 notes), four a beat over 1,250 beats, at 48 kHz.
//   - an unchanged project (no rebuild): budget 0.3 ms, under 2% of the
//     16 ms cycle, with no allocation that grows with the notes; its content
//     hashes come with it, computed where it was received (the command
//     thread), and what that costs is measured beside it; the replaced
//     document is handed to a task pool, which frees it, as the application does;
//   - a project with one changed note (rebuild): budget one cycle (16 ms);
//   - an autosave tick that hands a job over: budget 1% of a cycle (0.16 ms).
// And on the compile benchmark's generated project (1.37 million events), an
// edit of 1, 10 or 100 tracks installed end to end (the edited document's
// hashes, the compile that reuses the unchanged tracks, the rebuild of the
// sequencer, automation and instruments): budget one cycle.
// Reported: "of_budget" (below 1 meets it) and heap allocations per operation.

#include "korvanel/playback/autosave_runtime.hpp"
#include "korvanel/playback/monotonic_clock.hpp"
#include "korvanel/playback/playback_session_state.hpp"
#include "korvanel/playback/project_install.hpp"

#include "korvanel/shell/task_pool.hpp"

#include "daw/midi/recorder.hpp"

#include <benchmark/benchmark.h>

#include "generated_project.hpp"
#include "heap_peak.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace korvanel::project;
using namespace korvanel::playback;

constexpr int kTracks = 20;
constexpr int kNotesPerTrack = 5000;
constexpr double kNotesPerBeat = 4.0;
constexpr double kCycleSeconds = 0.016;
constexpr double kUnchangedInstallSeconds = 0.0003;

class NullMidiSink final : public daw::scheduler::MidiCommandSink {
public:
    void send(daw::scheduler::MidiCommand) override {}
    void panic_all() override {}
};

Project large_project() {
    Project project;
    project.model.bpm = 120.0F;
    project.model.length_bars = 320;
    project.model.active_arrangement_id = "arr";
    project.model.arrangements.push_back(Arrangement{.id = "arr"});
    for (int t = 0; t < kTracks; ++t) {
        const std::string id = "0000000-instrument-track-" + std::to_string(t) + "-0000000000";
        MidiClip clip{.id = id + "-clip", .start_beat = 0.0, .length_beats = kNotesPerTrack / kNotesPerBeat};
        for (int n = 0; n < kNotesPerTrack; ++n) {
            clip.notes.push_back(MidiNote{.id = id + "-note-" + std::to_string(n),
                                          .pitch = static_cast<std::uint8_t>(36 + (n * 7) % 48),
                                          .velocity = 100,
                                          .start_beat = n / kNotesPerBeat,
                                          .length_beats = 0.2});
        }
        project.model.tracks.push_back(InstrumentTrack{
            .id = id, .instrument = TrackPlugin{.id = id + "-synth"}, .clips = {std::move(clip)}});
    }
    return project;
}

void report(benchmark::State& state, double budget_seconds, std::size_t allocations) {
    const auto runs = static_cast<double>(state.iterations());
    state.counters["of_budget"] =
        benchmark::Counter(runs * budget_seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations"] = static_cast<double>(allocations) / runs;
}

struct PooledRelease {
    korvanel::shell::TaskPool pool;
    std::atomic<std::uint64_t> handed{0};
    std::atomic<std::uint64_t> freed{0};

    explicit PooledRelease(PlaybackSessionState& session) {
        session.release_replaced_project = [this](std::shared_ptr<const Project> replaced) {
            handed.fetch_add(1, std::memory_order_relaxed);
            (void)pool.spawn([this, replaced = std::move(replaced)](const korvanel::shell::TaskToken&) mutable {
                free_replaced_project(std::move(replaced));
                freed.fetch_add(1, std::memory_order_release);
            });
        };
    }
    // The pool has freed the last replaced document: the worker's time alone is measured.
    void wait() const {
        while (freed.load(std::memory_order_acquire) < handed.load(std::memory_order_relaxed)) {
            std::this_thread::yield();
        }
    }
};

void install_case(benchmark::State& state, bool change_a_note, bool hold_replaced, double budget_seconds) {
    PlaybackSessionState session;
    PooledRelease release(session);
    NullMidiSink sink;
    daw::midi::Recorder recorder;
    const Project base = large_project();
    (void)install_project(session, base, sink, recorder);
    std::size_t allocations = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        release.wait();
        Project next = base; // what the interface sent, already parsed
        if (change_a_note) {
            auto& notes = std::get<InstrumentTrack>(next.model.tracks.back()).clips.front().notes;
            notes.back().pitch = static_cast<std::uint8_t>(60 + (++round % 2));
        }
        // Computed where the document was received.
        ProjectPlaybackDigest digest = playback_digest(next);
        session.runtime.audio_intents.clear();
        // Held by a reader, as an autosave job may: the replaced document is not freed here.
        std::shared_ptr<const Project> replaced = hold_replaced ? session.project : nullptr;
        const std::size_t before = bench::heap_allocations();
        state.ResumeTiming();
        const SetProjectOutcome outcome = install_project(session, std::move(next), std::move(digest), sink, recorder);
        state.PauseTiming();
        allocations += bench::heap_allocations() - before;
        replaced.reset();
        benchmark::DoNotOptimize(outcome.runtime_rebuilt);
        state.ResumeTiming();
    }
    report(state, budget_seconds, allocations);
}

void BM_InstallUnchangedProject(benchmark::State& state) { install_case(state, false, false, kUnchangedInstallSeconds); }
// The same without freeing the replaced document: what the comparison and the install cost alone.
void BM_InstallUnchangedProjectKeepingTheOld(benchmark::State& state) {
    install_case(state, false, true, kUnchangedInstallSeconds);
}
void BM_InstallProjectWithAChangedNote(benchmark::State& state) { install_case(state, true, false, kCycleSeconds); }

// What the thread that receives a document spends on its content hashes
// (not part of the worker's cycle; reported against one).
void BM_DigestOfReceivedProject(benchmark::State& state) {
    const Project received = large_project();
    const std::size_t before = bench::heap_allocations();
    for (auto _ : state) {
        ProjectPlaybackDigest digest = playback_digest(received);
        benchmark::DoNotOptimize(digest.tracks.data());
    }
    report(state, kCycleSeconds, bench::heap_allocations() - before);
}

// An edit of the first `tracks` music tracks of the generated project (one
// note moved by an eighth beat, and back on the next round) installed end to end.
void BM_InstallEditOfTracks(benchmark::State& state) {
    const auto tracks = static_cast<int>(state.range(0));
    PlaybackSessionState session;
    PooledRelease release(session);
    NullMidiSink sink;
    daw::midi::Recorder recorder;
    const Project base = bench::generated_project();
    (void)install_project(session, base, sink, recorder);
    Project edited = base;
    std::size_t allocations = 0;
    bool forth = true;
    for (auto _ : state) {
        state.PauseTiming();
        release.wait();
        for (int t = 0; t < tracks; ++t) {
            auto& clips = bench::music_track_clips(edited.model.tracks[static_cast<std::size_t>(t)]);
            clips[clips.size() / 2].notes.front().start_beat += forth ? 0.125 : -0.125;
        }
        forth = !forth;
        Project next = edited; // what the interface sent, already parsed
        session.runtime.audio_intents.clear();
        const std::size_t before = bench::heap_allocations();
        state.ResumeTiming();
        ProjectPlaybackDigest digest = playback_digest(next);
        const SetProjectOutcome outcome = install_project(session, std::move(next), std::move(digest), sink, recorder);
        state.PauseTiming();
        allocations += bench::heap_allocations() - before;
        benchmark::DoNotOptimize(outcome.runtime_rebuilt);
        state.ResumeTiming();
    }
    report(state, kCycleSeconds, allocations);
}

// Writes nothing; counts the jobs it was handed.
class CountingStore final : public korvanel::recovery::AutosaveStore {
public:
    std::expected<std::filesystem::path, std::string> write_generation(const std::filesystem::path& folder,
                                                                       std::string_view, const Project&,
                                                                       std::uint64_t,
                                                                       const korvanel::recovery::AutosaveCancelFlag&)
        override {
        written.fetch_add(1, std::memory_order_release);
        return folder;
    }
    std::atomic<std::uint64_t> written{0};
};

void BM_AutosaveTickWhenDue(benchmark::State& state) {
    auto time = std::make_shared<ManualMonotonicClock>();
    auto store = std::make_shared<CountingStore>();
    PlaybackSessionState session(time);
    session.project = std::make_shared<const Project>(large_project());
    AutosaveRuntime autosave(std::string("/tmp/autosave"), store, nullptr, time);
    autosave.set_target("0000000-project-key-00000000000000000");
    std::uint64_t handed = 0;
    std::size_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The worker has finished the last job and cleared its busy flag.
        while (store->written.load(std::memory_order_acquire) < handed) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        time->advance(std::chrono::seconds(30));
        const std::size_t before = bench::heap_allocations();
        state.ResumeTiming();
        autosave.tick(session);
        state.PauseTiming();
        allocations += bench::heap_allocations() - before;
        ++handed;
        state.ResumeTiming();
    }
    report(state, kCycleSeconds * 0.01, allocations);
}

BENCHMARK(BM_InstallUnchangedProject)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InstallUnchangedProjectKeepingTheOld)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InstallProjectWithAChangedNote)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DigestOfReceivedProject)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InstallEditOfTracks)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutosaveTickWhenDue)->Unit(benchmark::kMicrosecond);

} // namespace
