// The six track mixer commands against a running engine on the fake back end:
// whom they address (the owner, or every source of the track once), what the
// mixer's strips hold after the next block, and what a full ring does.

#include "korvanel/audio_commands/track_mixer_commands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "daw/mixer/channel_strip.hpp"
#include "mixer_command_rig.hpp"

namespace korvanel::audio_commands {
namespace {

using audio_engine::MasterCommand;
using daw::audio_graph::RenderSend;
using daw::engine::track_input_source_id;
using testing::MixerCommandRig;

constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

using TrackCommand = std::function<std::expected<void, std::string>(audio_engine::AudioEngineState&,
                                                                    const PluginInstanceMap&, const std::string&)>;

struct NamedCommand {
    const char* name;
    TrackCommand run;
};

// One command of each family with a value none of the strips holds yet.
std::vector<NamedCommand> per_source_commands() {
    return {
        {"gain", [](auto& s, auto& p, auto& t) { return set_track_gain(s, p, t, 12.0f); }},
        {"pan", [](auto& s, auto& p, auto& t) { return set_track_pan(s, p, t, -0.5f); }},
        {"mute", [](auto& s, auto& p, auto& t) { return set_track_mute(s, p, t, true); }},
        {"solo", [](auto& s, auto& p, auto& t) { return set_track_solo(s, p, t, true); }},
        {"folder", [](auto& s, auto& p, auto& t) { return set_track_folder_bus(s, p, t, 4); }},
    };
}

// Whether the source holds the value its command of `name` gives.
bool holds_new_value(const daw::mixer::Mixer& mixer, AudioSourceId id, std::string_view name) {
    const auto strip = mixer.strip(id);
    if (name == "folder") return mixer.source_folder(id) == 4;
    if (!strip) return false;
    if (name == "gain") return std::abs(strip->gain - daw::mixer::gain_db_to_linear(12.0f)) < 1e-6f;
    if (name == "pan") return strip->pan == -0.5f;
    if (name == "mute") return strip->muted;
    return strip->soloed;
}

TEST(TrackMixerCommands, ATrackWithNothingToAddressSucceedsWithoutAnEngine) {
    audio_engine::AudioEngineState no_engine;
    PluginInstanceMap plugins;
    for (const NamedCommand& command : per_source_commands()) {
        EXPECT_TRUE(command.run(no_engine, plugins, "empty")) << command.name;
    }
    EXPECT_TRUE(set_track_send(no_engine, plugins, "empty", std::nullopt, {}));
    EXPECT_TRUE(set_track_send(no_engine, plugins, "owner", "midi", {{0.0f, 0, false}})) << "midi sends nothing";
    no_engine.mark_track_effect_owner("owner");
    EXPECT_TRUE(set_track_send(no_engine, plugins, "owner", "midi", {{0.0f, 0, false}})) << "also for an owner";
    EXPECT_EQ(set_track_gain(no_engine, plugins, "owner", 0.0f).error(), "audio engine not started");
}

TEST(TrackMixerCommands, TheTargetsAreTheTracksSourcesThenItsInstrumentOnce) {
    MixerCommandRig rig;
    const std::vector<AudioSourceId> clips = rig.add_clip_sources("keys", 2);
    rig.add_instrument(AudioSourceId{7}, "keys");
    std::vector<AudioSourceId> targets = track_mixer_targets(rig.state, rig.plugins, "keys");
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets.back(), AudioSourceId{7});
    // An instrument that is one of the sources already.
    rig.add_instrument(clips[0], "drums");
    rig.state.register_clip_source("drum-clip", "drums", clips[0]);
    EXPECT_EQ(track_mixer_targets(rig.state, rig.plugins, "drums"), std::vector<AudioSourceId>{clips[0]});
}

// Every per-source command reaches all of a track's sources in one entry: a
// ring with a single free slot takes it at once.
TEST(TrackMixerCommands, EveryTargetOfATrackThatIsNotAnOwnerChangesInTheSameBlock) {
    for (const NamedCommand& command : per_source_commands()) {
        SCOPED_TRACE(command.name);
        MixerCommandRig rig;
        const std::vector<AudioSourceId> clips = rig.add_clip_sources("gtr", 3);
        rig.fill_ring(1);
        ASSERT_TRUE(command.run(rig.state, rig.plugins, "gtr"));
        for (const AudioSourceId id : clips) EXPECT_FALSE(holds_new_value(rig.mixer(), id, command.name));
        rig.pump(1);
        for (const AudioSourceId id : clips) EXPECT_TRUE(holds_new_value(rig.mixer(), id, command.name));
        EXPECT_EQ(rig.allocating_blocks(), 0u);
    }
}

TEST(TrackMixerCommands, AnOwnerTrackIsAddressedAsAWholeInOneEntry) {
    MixerCommandRig rig;
    const std::vector<AudioSourceId> clips = rig.add_clip_sources("vox", 3);
    for (const AudioSourceId id : clips) rig.send(MasterCommand::RegisterSourceTrack{id, "vox"});
    rig.state.mark_track_effect_owner("vox");
    rig.pump(1);
    rig.fill_ring(1);
    // 12 dB travels unconverted: the mixer makes it 3.98, not 10^(3.98/20).
    ASSERT_TRUE(set_track_gain(rig.state, rig.plugins, "vox", 12.0f));
    rig.pump(1);
    for (const AudioSourceId id : clips) EXPECT_NEAR(rig.mixer().strip(id)->gain, 3.9810717f, 1e-6f);
}

TEST(TrackMixerCommands, SendsGoToTheTargetsChosenByTheTrackKind) {
    struct Case {
        const char* name;
        std::optional<std::string> kind;
        bool owner;
        bool to_input; // else to the clip sources
    };
    const std::vector<Case> cases = {
        {"audio: the input source alone, wired or not", "audio", false, true},
        {"no kind, owner: the owner", std::nullopt, true, true},
        {"another case is not audio: the targets", "Audio", false, false},
        {"no kind: the targets", std::nullopt, false, false},
    };
    const std::vector<TrackSendInput> sends = {
        {20.0f, 0, true}, {0.0f, 1, false}, {-6.0f, 2, true}, {kMinusInfinity, 3, false}};
    const std::vector<RenderSend> levels = {{4.0f, 0, true}, {1.0f, 1, false}, {0.5011872f, 2, true}, {0.0f, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixerCommandRig rig;
        const std::vector<AudioSourceId> clips = rig.add_clip_sources("bass", 2);
        if (c.owner) rig.state.mark_track_effect_owner("bass");
        ASSERT_TRUE(set_track_send(rig.state, rig.plugins, "bass", c.kind, sends));
        rig.pump(1);
        const std::vector<AudioSourceId> reached =
            c.to_input ? std::vector<AudioSourceId>{track_input_source_id("bass")} : clips;
        for (const AudioSourceId id : reached) {
            const std::vector<RenderSend>* stored = rig.mixer().sends_of(id);
            ASSERT_NE(stored, nullptr);
            ASSERT_EQ(stored->size(), levels.size());
            for (std::size_t i = 0; i < levels.size(); ++i) {
                EXPECT_NEAR((*stored)[i].level, levels[i].level, 1e-7f) << i;
                EXPECT_EQ((*stored)[i].return_index, levels[i].return_index);
                EXPECT_EQ((*stored)[i].post_fader, levels[i].post_fader);
            }
        }
        if (c.to_input) {
            EXPECT_EQ(rig.mixer().sends_of(clips[0]), nullptr);
        }
        // An empty list clears them.
        ASSERT_TRUE(set_track_send(rig.state, rig.plugins, "bass", c.kind, {}));
        rig.pump(1);
        for (const AudioSourceId id : reached) EXPECT_EQ(rig.mixer().sends_of(id), nullptr);
    }
}

// A track that is not an owner with 3 or 64 sources while the audio thread
// holds a full ring: after 100 ms the command gives up and none of its sources
// changes; when the ring drains after 20 ms, all of them do.
TEST(TrackMixerCommands, AFullRingLeavesEveryTargetOrNoneChanged) {
    const std::vector<NamedCommand> commands = {per_source_commands()[0], per_source_commands()[4]};
    for (const int sources : {3, 64}) {
        for (const NamedCommand& command : commands) {
            SCOPED_TRACE(std::string(command.name) + " on " + std::to_string(sources) + " sources");
            MixerCommandRig rig;
            const std::vector<AudioSourceId> clips = rig.add_clip_sources("pads", sources);
            rig.fill_ring();
            const auto started = std::chrono::steady_clock::now();
            auto refused = command.run(rig.state, rig.plugins, "pads");
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), "audio command queue is full");
            EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
            rig.pump(4);
            for (const AudioSourceId id : clips) EXPECT_FALSE(holds_new_value(rig.mixer(), id, command.name));

            rig.fill_ring();
            {
                const std::jthread drain = rig.drain_after(std::chrono::milliseconds(20));
                ASSERT_TRUE(command.run(rig.state, rig.plugins, "pads"));
            }
            rig.pump(1);
            for (const AudioSourceId id : clips) EXPECT_TRUE(holds_new_value(rig.mixer(), id, command.name));
        }
    }
}

} // namespace
} // namespace korvanel::audio_commands
