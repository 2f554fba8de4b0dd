// Dispatches larger than the audio engine's free command ring: the worker
// runs the real playback session against a real engine on the fake back end,
// whose ring takes 55 ordinary commands before it refuses. Every instrument
// node holds a fake plug-in that notes what it hears, and 16 ms of audio is
// pumped after each worker cycle. Nothing due may be lost: every note plays
// (those the ring could not take in time at the start of a later block, and
// counted), and every automation lane ends on its last value.

#include "support/worker_rig.hpp"

#include "korvanel/engine_worker/coordinator_session.hpp"

#include "daw/core/stable_hash.hpp"
#include "daw/plugin_api/testing/fake_plugin.hpp"
#include "daw/plugin_host/plugin_instrument_node.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace korvanel::engine_worker {
namespace {

using daw::engine::MasterCommand;
namespace tc = transport_command;

constexpr std::uint32_t kRingBlockFrames = 256;
constexpr int kRingBlocksPerCycle = 3; // 16 ms of audio at 48 kHz

// What one plug-in heard, written on the pumping thread.
struct HeardByPlugin {
    std::atomic<int> note_ons{0};
    std::atomic<std::uint64_t> first_note_on{std::numeric_limits<std::uint64_t>::max()};
};

daw::plugin_api::testing::FakePluginOptions hearing_plugin(HeardByPlugin& heard, std::uint32_t params) {
    daw::plugin_api::testing::FakePluginOptions options;
    for (std::uint32_t id = 0; id < params; ++id) {
        options.params.push_back({.id = id, .name = "p" + std::to_string(id), .unit = "", .can_automate = true});
    }
    options.process = [&heard](daw::plugin_api::PluginProcessBlock& block)
        -> std::expected<void, daw::plugin_api::PluginProcessError> {
        for (const daw::audio_api::TimedMidiEvent& event : block.midi_input()) {
            if (!event.is_note_on()) continue;
            if (heard.note_ons.fetch_add(1) == 0) {
                heard.first_note_on.store(block.context().sample_position + event.frame_offset);
            }
        }
        return {};
    };
    return options;
}

std::string ring_track_id(int index) { return "keys-" + std::to_string(index); }
std::string ring_instrument_id(int index) { return "synth-" + std::to_string(index); }

struct RingRig : testing::WorkerRig {
    std::vector<std::unique_ptr<HeardByPlugin>> heard;
    std::vector<std::shared_ptr<daw::plugin_api::PluginParamStore>> params;
    project::Project project;

    RingRig() {
        start_audio_engine();
        CoordinatorSessionOptions options;
        options.midi_input_opener = [](playback::MidiInputPost) -> playback::MidiInputOpener {
            using Opened = std::expected<std::unique_ptr<playback::MidiInputConnection>, std::string>;
            return [](const std::string&) -> Opened { return std::unexpected(std::string("no MIDI input here")); };
        };
        options.time = std::make_shared<playback::ManualMonotonicClock>();
        session_factory = coordinator_session_factory(std::move(options));
        build();
        project.model.length_bars = 4;
        project.model.active_arrangement_id = "arr";
        project.model.arrangements.push_back(project::Arrangement{.id = "arr"});
    }

    // An instrument track whose node in the engine holds a hearing plug-in
    // with `param_count` parameters.
    void add_instrument(std::vector<project::MidiNote> notes, std::uint32_t param_count = 0) {
        const int index = static_cast<int>(heard.size());
        heard.push_back(std::make_unique<HeardByPlugin>());
        auto plugin = daw::plugin_api::testing::FakePlugin::make(hearing_plugin(*heard.back(), param_count));
        params.push_back(plugin->parameter_store());
        auto node = std::make_unique<daw::plugin_host::PluginInstrumentNode>(std::move(plugin), 4096,
                                                                             ring_instrument_id(index));
        // The ring takes them in runs that the audio thread empties.
        if (index % 32 == 31) pump(kRingBlockFrames);
        engine.with_engine([&](daw::engine::AudioEngine* running) {
            const daw::core::AudioSourceId id{daw::core::stable_hash_u64(ring_instrument_id(index))};
            const auto sent =
                running->send(MasterCommand::AddInstrumentSource{id, std::move(node), {ring_track_id(index)}});
            ASSERT_TRUE(sent) << sent.error().display();
        });
        project::InstrumentTrack track{.id = ring_track_id(index),
                                       .instrument = project::TrackPlugin{.id = ring_instrument_id(index)}};
        track.clips.push_back(
            project::MidiClip{.id = "c", .start_beat = 0.0, .length_beats = 8.0, .notes = std::move(notes)});
        project.model.tracks.push_back(std::move(track));
    }
    void play() {
        pump(kRingBlockFrames);
        send(Command::Transport{tc::SetProject{project}});
        send(Command::Transport{tc::Play{}});
    }
    // Worker cycles, each followed by 16 ms of audio.
    void cycles(int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(run_once());
            for (int block = 0; block < kRingBlocksPerCycle; ++block) pump(kRingBlockFrames);
        }
    }
};

TEST(FullCommandRing, EveryNoteOfMoreInstrumentsThanTheRingTakesPlaysAndTheLateOnesAreCounted) {
    for (const int tracks : {64, 256}) {
        SCOPED_TRACE(tracks);
        RingRig rig;
        for (int t = 0; t < tracks; ++t) {
            rig.add_instrument({project::MidiNote{.id = "n", .pitch = 60, .velocity = 100, .length_beats = 1.0}});
        }
        rig.play();
        ::testing::internal::CaptureStderr();
        rig.cycles(tracks / 32 + 4);
        const std::string said = ::testing::internal::GetCapturedStderr();

        int late = 0;
        for (const auto& heard : rig.heard) {
            EXPECT_EQ(heard->note_ons.load(), 1);
            // A late note plays at the start of the block that takes it.
            EXPECT_EQ(heard->first_note_on.load() % kRingBlockFrames, 0u) << heard->first_note_on.load();
            if (heard->first_note_on.load() > 0) ++late;
        }
        EXPECT_GT(late, 0) << "the ring cannot take every block of the first window";
        EXPECT_LT(late, tracks);
        EXPECT_NE(said.find("[playback] audio command queue full: " + std::to_string(late) +
                            " instrument notes played late\n"),
                  std::string::npos)
            << said;
    }
}

TEST(FullCommandRing, EveryLaneOfARampEndingInOneBlockEndsOnItsLastValue) {
    constexpr std::uint32_t kLanes = 100;
    RingRig rig;
    rig.add_instrument({}, kLanes);
    project::ArrangementClipsForTrack lanes{.track_id = ring_track_id(0)};
    for (std::uint32_t lane = 0; lane < kLanes; ++lane) {
        lanes.automation_clips.push_back(
            project::AutomationClip{.id = "a" + std::to_string(lane),
                                    .target = project::AutomationTarget{.track_id = ring_track_id(0),
                                                                        .kind = "pluginParam",
                                                                        .plugin_instance_id = ring_instrument_id(0),
                                                                        .param_id = lane},
                                    .start_beat = 0.0,
                                    .length_beats = 8.0,
                                    // Every ramp ends at beat 1, on a value of its own.
                                    .points = {project::AutomationPoint{.beat = 0.0, .value = 0.0},
                                               project::AutomationPoint{.beat = 1.0, .value = (lane + 1) / 128.0}}});
    }
    rig.project.model.arrangements.front().clips_by_track.push_back(std::move(lanes));
    rig.play();
    rig.cycles(40); // beat 1 is sample 24000, in the 32nd cycle

    for (std::uint32_t lane = 0; lane < kLanes; ++lane) {
        EXPECT_EQ(rig.params[0]->get_or_zero(lane), static_cast<float>((lane + 1) / 128.0)) << "lane " << lane;
    }
}

} // namespace
} // namespace korvanel::engine_worker
