// The playback session driving a real audio-thread engine without a device,
// the way the device callback and the engine worker take turns: blocks back to
// back and, between them, a worker cycle (its commands, a playback tick and
// what they leave applied) every 16 ms, some of them woken late. Every note of
// a clip must reach the plug-in instrument on the sample the compiler gave it,
// whatever the buffer size, right after play, after a seek and across a loop
// wrap; nothing may sound twice, be left hanging or sound after a stop; and no
// block may allocate.

#include "engine_playback_rig.hpp"

#include "../../playback-compiler/tests/project_builder.hpp"

#include "daw/midi/recorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace korvanel::playback {
namespace {

using namespace testing;

constexpr double kFramesPerBeat = 24000.0; // 120 bpm at 48 kHz
constexpr std::uint64_t kNoteFrames = 600;

double beat_of(std::uint64_t sample) { return static_cast<double>(sample) / kFramesPerBeat; }

// `count` notes from `first`, `spacing` samples apart: a spacing that shares
// no factor with the buffer sizes puts them at frames all over the block.
std::vector<std::uint64_t> note_samples(std::uint64_t first, std::size_t count, std::uint64_t spacing = 2411) {
    std::vector<std::uint64_t> samples;
    for (std::size_t i = 0; i < count; ++i) samples.push_back(first + i * spacing);
    return samples;
}

project::Project keys_playing(const std::vector<std::uint64_t>& samples) {
    std::vector<project::MidiNote> notes;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        notes.push_back(note(beat_of(samples[i]), beat_of(kNoteFrames), static_cast<std::uint8_t>(36 + i % 48)));
    }
    ProjectBuilder builder;
    builder.track(instrument_track("keys", {clip(0.0, 64.0, std::move(notes))}, "synth"));
    return builder.build();
}

// The device and the engine worker in turn: blocks back to back, and a worker
// cycle whenever its time has come, the cycles `intervals_ms` apart (repeated).
class LiveRun {
public:
    LiveRun(std::size_t block_frames, const project::Project& project, std::vector<double> intervals_ms)
        : rig(block_frames), time_(std::make_shared<ManualMonotonicClock>()), session(time_),
          intervals_(std::move(intervals_ms)) {
        rig.add_listening_instrument("synth", "keys");
        install(session, project, 64.0);
        session.clock.set_source(std::make_unique<InternalClockSource>(rig.clock));
    }

    // A batch of commands (`operation`) and the rest of the worker's cycle.
    void cycle(const std::function<void()>& operation = {}) {
        if (operation) {
            operation();
            rig.apply(session);
        }
        if (session.status == daw::transport::TransportStatus::Playing) {
            (void)session.advance_playback_tick(sink, recorder);
            rig.apply(session);
        }
    }
    // Until the device has played `frames` more frames.
    void run_for(std::uint64_t frames) {
        const double until = device_frames_ + static_cast<double>(frames);
        while (device_frames_ < until) {
            if (next_cycle_ <= device_frames_) {
                const double interval = intervals_[cycles_++ % intervals_.size()];
                next_cycle_ += interval * kEngineRate / 1000.0;
                time_->advance(std::chrono::microseconds(static_cast<std::int64_t>(interval * 1000.0)));
                cycle();
                continue;
            }
            rig.render_block();
            device_frames_ += static_cast<double>(rig.block_frames);
        }
    }
    void play() {
        cycle([this] { (void)session.play(sink); });
    }
    void seek(std::uint64_t sample) {
        cycle([&] { session.seek(sink, recorder, beat_of(sample)); });
    }
    void stop() {
        cycle([this] { session.stop(sink, recorder); });
    }

    EnginePlaybackRig rig;

private:
    std::shared_ptr<ManualMonotonicClock> time_;

public:
    PlaybackSessionState session;
    daw::scheduler::testing::RecordingMidiCommandSink sink;
    daw::midi::Recorder recorder;

private:
    std::vector<double> intervals_;
    std::size_t cycles_ = 0;
    double device_frames_ = 0.0;
    double next_cycle_ = 0.0;
};

// Worker cycles 16 ms apart, with now and then one that wakes 4 or 12 ms late.
const std::vector<double> kWorkerIntervals{16.0, 16.0, 20.0, 16.0, 16.0, 16.0, 28.0, 16.0};

std::vector<std::uint64_t> onsets(const HeardEvents& heard) {
    std::vector<std::uint64_t> samples;
    for (const HeardEvents::Event& event : heard.note_ons()) samples.push_back(event.sample);
    return samples;
}

// Every key struck is released again: what the instrument still holds.
std::map<std::uint8_t, int> held_keys(const HeardEvents& heard) {
    std::map<std::uint8_t, int> held;
    const std::size_t n = heard.count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; ++i) {
        const HeardEvents::Event& event = heard.events[i];
        held[event.key] += event.kind == MidiEventKind::NoteOn ? 1 : event.kind == MidiEventKind::NoteOff ? -1 : 0;
        if (held[event.key] <= 0) held.erase(event.key);
    }
    return held;
}

TEST(EnginePlayback, EveryNoteReachesTheInstrumentOnItsSampleAtEveryBufferSize) {
    for (const std::size_t block : {64u, 256u, 1024u}) {
        SCOPED_TRACE(block);
        const std::vector<std::uint64_t> samples = note_samples(4800, 64);
        LiveRun run(block, keys_playing(samples), kWorkerIntervals);
        run.play();
        run.run_for(samples.back() + 4 * kNoteFrames);
        EXPECT_EQ(onsets(*run.rig.heard), samples);
        EXPECT_TRUE(held_keys(*run.rig.heard).empty()) << "every note ended";
        EXPECT_EQ(run.rig.allocating_blocks.load(), 0u);
    }
}

TEST(EnginePlayback, NotesRightAfterAPlayOrASeekSoundOnTheirSamples) {
    // The first note 10 samples after where playback starts; at the seek a
    // note is held, and the instrument gets it again at the seek's sample.
    const std::vector<std::uint64_t> samples = note_samples(48'010, 16, 1201);
    const std::uint64_t held_from = 40'000;
    std::vector<std::uint64_t> with_held = samples;
    with_held.insert(with_held.begin(), held_from);
    project::Project project = keys_playing(with_held);
    std::get<project::InstrumentTrack>(project.model.tracks[0]).clips[0].notes[0].length_beats = beat_of(12'000);

    // Either way the instrument first gets the held note again, at the start.
    std::vector<std::uint64_t> expected{48'000};
    expected.insert(expected.end(), samples.begin(), samples.end());
    struct Case {
        const char* name;
        std::function<void(LiveRun&)> start;
    };
    const std::vector<Case> cases{
        {"play from a marker",
         [](LiveRun& run) {
             run.seek(48'000);
             run.play();
         }},
        {"seek while playing",
         [](LiveRun& run) {
             run.play();
             run.run_for(12'000);
             run.seek(48'000);
         }},
    };
    for (const std::size_t block : {64u, 256u, 1024u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(block));
            LiveRun run(block, project, kWorkerIntervals);
            c.start(run);
            run.run_for(samples.back() - 48'000 + 4 * kNoteFrames);
            EXPECT_EQ(onsets(*run.rig.heard), expected);
            EXPECT_EQ(run.rig.allocating_blocks.load(), 0u);
        }
    }
}

// The samples at which the instrument heard `kind` of `key`, in order.
std::vector<std::uint64_t> heard_at(const HeardEvents& heard, MidiEventKind kind, std::uint8_t key) {
    std::vector<std::uint64_t> samples;
    const std::size_t n = heard.count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; ++i) {
        if (heard.events[i].kind == kind && heard.events[i].key == key) samples.push_back(heard.events[i].sample);
    }
    return samples;
}

TEST(EnginePlayback, EveryPassOfALoopPlaysItsNotesOnTheirSamplesFromTheWrapOn) {
    // A loop over beats 1 to 3: a note on the loop start, one held across the
    // loop start (chased on the wrap's sample), notes all over the loop and
    // one struck just before the loop end (released on the wrap's sample).
    constexpr std::uint64_t kLoopStart = 24'000;
    constexpr std::uint64_t kLoopEnd = 72'000;
    constexpr std::uint8_t kHeld = 90;
    constexpr std::uint8_t kAcrossEnd = 91;
    const std::vector<std::uint64_t> grid = note_samples(kLoopStart, 19);
    std::vector<project::MidiNote> notes;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        notes.push_back(note(beat_of(grid[i]), beat_of(kNoteFrames), static_cast<std::uint8_t>(36 + i)));
    }
    notes.push_back(note(beat_of(20'000), beat_of(10'000), kHeld));
    notes.push_back(note(beat_of(kLoopEnd - 1100), beat_of(2 * kNoteFrames), kAcrossEnd));
    ProjectBuilder builder;
    builder.track(instrument_track("keys", {clip(0.0, 64.0, std::move(notes))}, "synth"));
    const project::Project project = builder.build();

    std::vector<std::uint64_t> first_pass{20'000};
    first_pass.insert(first_pass.end(), grid.begin(), grid.end());
    first_pass.push_back(kLoopEnd - 1100);
    std::vector<std::uint64_t> pass{kLoopStart};
    pass.insert(pass.end(), grid.begin(), grid.end());
    pass.push_back(kLoopEnd - 1100);
    constexpr int kWraps = 10;
    std::vector<std::uint64_t> expected = first_pass;
    for (int i = 0; i < kWraps; ++i) expected.insert(expected.end(), pass.begin(), pass.end());

    for (const std::size_t block : {64u, 256u, 1024u}) {
        SCOPED_TRACE(block);
        LiveRun run(block, project, kWorkerIntervals);
        run.cycle([&] { run.session.set_loop_range(true, 1.0, 3.0); });
        run.play();
        // Up to the last pass's end, whatever the block size.
        run.run_for(kLoopEnd + kWraps * (kLoopEnd - kLoopStart) - block);
        EXPECT_EQ(onsets(*run.rig.heard), expected);
        EXPECT_EQ(heard_at(*run.rig.heard, MidiEventKind::NoteOff, kAcrossEnd),
                  std::vector<std::uint64_t>(kWraps, kLoopStart))
            << "released on each wrap's sample";
        EXPECT_EQ(heard_at(*run.rig.heard, MidiEventKind::NoteOff, kHeld),
                  std::vector<std::uint64_t>(kWraps + 1, 30'000));
        run.stop();
        run.run_for(4 * block);
        EXPECT_TRUE(held_keys(*run.rig.heard).empty()) << "nothing left sounding";
        EXPECT_EQ(run.rig.allocating_blocks.load(), 0u);
    }
}

TEST(EnginePlayback, ALoopChangeStartsTheScheduleOverOnlyWhenWhatWentAheadNoLongerFits) {
    const project::Project project = keys_playing(note_samples(1000, 40));
    struct Case {
        const char* name;
        double start;
        double end;
        bool restarts;
    };
    // Playing in a loop over beats 0 to 2, 60 ms before its end: what went
    // ahead crosses the wrap.
    const std::vector<Case> cases = {
        {"the same loop", 0.0, 2.0, false},
        {"the loop switched off", 0.0, 2.0, true},
        {"a later loop end", 0.0, 4.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveRun run(256, project, kWorkerIntervals);
        run.cycle([&] { run.session.set_loop_range(true, 0.0, 2.0); });
        run.play();
        run.run_for(48'000 - 2'880);
        bool sought = false;
        run.cycle([&] {
            run.session.set_loop_range(std::string_view(c.name) != "the loop switched off", c.start, c.end);
            sought = std::ranges::any_of(run.session.runtime.audio_intents, [](const PlaybackAudioIntent& intent) {
                return std::holds_alternative<audio_intent::Seek>(intent);
            });
        });
        EXPECT_EQ(sought, c.restarts);
    }
    // Far from any loop end, nothing that went ahead is touched by a new loop.
    LiveRun run(256, project, kWorkerIntervals);
    run.play();
    run.run_for(4'800);
    run.cycle([&] {
        run.session.set_loop_range(true, 4.0, 6.0);
        EXPECT_TRUE(run.session.runtime.audio_intents.size() == 1u &&
                    std::holds_alternative<audio_intent::SetProcessTimeline>(run.session.runtime.audio_intents[0]));
    });
}

TEST(EnginePlayback, ARebuildWhilePlayingSendsNothingTwiceAndAStopSilencesWhatWasSentAhead) {
    const std::vector<std::uint64_t> samples = note_samples(4800, 24, 1999);
    for (const std::size_t block : {64u, 1024u}) {
        SCOPED_TRACE(block);
        LiveRun run(block, keys_playing(samples), kWorkerIntervals);
        run.play();
        run.run_for(9'000);
        // A plug-in's latency changed: the schedule is rebuilt at the same rate.
        run.cycle([&] {
            run.session.install_delay_compensation(std::make_unique<daw::scheduler::NoDelayCompensation>(),
                                                   kEngineRate);
        });
        run.run_for(30'000);
        run.stop();
        const std::size_t at_stop = run.rig.heard->note_ons().size();
        run.run_for(48'000);

        const std::vector<std::uint64_t> heard = onsets(*run.rig.heard);
        EXPECT_EQ(heard.size(), at_stop) << "nothing sounds after the stop";
        const std::vector<std::uint64_t> due(samples.begin(),
                                             samples.begin() + static_cast<std::ptrdiff_t>(heard.size()));
        EXPECT_EQ(heard, due);
        EXPECT_GE(heard.size(), 15u);
        EXPECT_TRUE(held_keys(*run.rig.heard).empty()) << "the stop released what sounded";
    }
}

} // namespace
} // namespace korvanel::playback
