// Track inputs against a running engine on the fake back end with a
// four-channel input card: what reaches the mixer, the registry and the table
// of inputs last applied, repeats that cost nothing, inputs that would loop,
// instrument tracks, removal, and a full ring.

#include "korvanel/audio_commands/track_input_commands.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "korvanel/audio_commands/track_mixer_commands.hpp"
#include "mixer_command_rig.hpp"

namespace korvanel::audio_commands {
namespace {

using audio_engine::MasterCommand;
using audio_engine::MixerInputBuildSpec;
using daw::audio_graph::GraphInput;
using daw::engine::track_input_source_id;
using project::MixerOutputInput;
using project::MixerOutputKind;
using testing::MixerCommandRig;

// The struct takes the kind before the folder, the reverse of the parameters here. A folder alone
// can therefore be passed as the third argument, while a kind without a folder needs an explicit
// std::nullopt before it, as the request for "no-instrument" shows.
SetTrackInputArgs port_input(std::string track, std::string port, std::optional<std::uint8_t> folder = std::nullopt,
                             std::optional<std::string> kind = std::nullopt) {
    return {std::move(track), project::InputPortInput{std::move(port)}, std::move(kind), folder};
}
// The folder stays unset, so a request built here says nothing about where the track's input is to
// be summed.
SetTrackInputArgs output_of(std::string track, MixerOutputKind source_kind, std::string source,
                            std::optional<std::string> kind = std::nullopt) {
    return {std::move(track), MixerOutputInput{source_kind, std::move(source)}, std::move(kind), std::nullopt};
}
SetTrackInputArgs own_source(std::string track) { return {std::move(track), project::TrackSourceInput{}, {}, {}}; }

// A free function, so that the table-driven test, which builds a fresh rig for each case, issues
// its requests exactly as the fixture does.
std::expected<void, std::string> apply(MixerCommandRig& rig, const SetTrackInputArgs& args) {
    return set_track_input(rig.state, rig.meters, rig.plugins, rig.factory, args);
}

class TrackInputTest : public ::testing::Test {
protected:
    std::expected<void, std::string> set(const SetTrackInputArgs& args) { return apply(rig, args); }
    // The standard error a call writes, with its answer.
    std::string set_noting_stderr(const SetTrackInputArgs& args) {
        ::testing::internal::CaptureStderr();
        // The answer is kept until the capture has ended and is checked afterwards. The check is
        // an EXPECT because gtest's ASSERT macros return void and cannot stand in a function that
        // returns a string; error() is evaluated only when the check fails.
        auto answered = set(args);
        std::string written = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(answered) << answered.error();
        return written;
    }
    // Unlike setting an input, removal also takes the main-thread dispatcher. The rig creates that
    // on a thread which has already ended, so the test thread is not its main thread.
    std::expected<void, std::string> remove(std::string track, TrackInputRuntimeKind kind) {
        return remove_track_input_runtime(rig.state, rig.plugins, rig.factory, *rig.main_thread, {std::move(track), kind});
    }
    // Works on a copy of the table and returns the entry by value, so the result stays usable
    // after later commands. std::nullopt means the track has no entry at all, which differs from
    // an entry that holds NoInputSpec.
    [[nodiscard]] std::optional<MixerInputBuildSpec> recorded(const std::string& track) const {
        const auto last = rig.state.last_input_per_track()->copy();
        const auto found = last.find(track);
        if (found == last.end()) return std::nullopt;
        return found->second;
    }

    // gtest constructs the fixture anew for each TEST_F, so engine, registry and table start fresh
    // and track names can be reused between tests.
    MixerCommandRig rig;
};

TEST_F(TrackInputTest, AnInterfaceInputIsWiredRegisteredMeteredAndRecorded) {
    ASSERT_TRUE(set(port_input("vox", "in12", 2)));
    // The request only queues its commands; the mixer shows them after a block has drained the
    // ring, so the reads below need this pump.
    rig.pump(1);
    const AudioSourceId input = track_input_source_id("vox");
    EXPECT_EQ(rig.mixer().track_input(input), GraphInput::input_port());
    EXPECT_EQ(rig.mixer().source_track(input), "vox");
    EXPECT_TRUE(rig.mixer().has_source_meter(input));
    EXPECT_EQ(rig.mixer().source_folder(input), 2);
    // The input is the track's sole registered source and also its effect owner, both under the id
    // derived from the track's name.
    EXPECT_EQ(rig.state.audio_source_ids_for_track("vox"), std::vector<AudioSourceId>{input});
    EXPECT_EQ(rig.state.track_effect_owner_for_track("vox"), input);
    ASSERT_TRUE(recorded("vox"));
    EXPECT_TRUE(std::holds_alternative<audio_engine::AudioInterfaceInputSpec>(recorded("vox")->value));
    EXPECT_TRUE(rig.factory.active_input_key("vox"));
}

// A second request that the table says is applied already is answered at
// once, with a ring that has no room for anything.
TEST(TrackInput, ARepeatedInputSendsNothing) {
    struct Case {
        const char* name;
        SetTrackInputArgs first;
        SetTrackInputArgs second;
    };
    // In the second case the folder goes from 2 to 6, yet the request counts as a repeat: the
    // folder is not part of the comparison. In the third, the master's output amounts to the same
    // applied state as the track's own source.
    const std::vector<Case> cases = {
        {"the same port", port_input("vox", "in12", 2), port_input("vox", "in12", 2)},
        {"only the folder changed", port_input("vox", "in12", 2), port_input("vox", "in12", 6)},
        {"own source, then the master's output", own_source("vox"), output_of("vox", MixerOutputKind::Master, "m")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixerCommandRig rig;
        ASSERT_TRUE(apply(rig, c.first));
        // fill_ring pumps one block before it fills, so the first request has already reached the
        // mixer. From here a request that tried to send would be refused, and the assertion on the
        // second one would fail.
        rig.fill_ring();
        ASSERT_TRUE(apply(rig, c.second));
        rig.pump(2);
        // The own-source case gives no folder and is left out. For the port cases 2 is expected,
        // which in the second case shows that the requested 6 never arrived.
        if (std::holds_alternative<project::InputPortInput>(c.first.input)) {
            EXPECT_EQ(rig.mixer().source_folder(track_input_source_id("vox")), 2) << "the folder stays";
        }
    }
}

TEST_F(TrackInputTest, AFailedBuildWiresTheInputWithoutASourceAndIsTriedAgain) {
    // This request opens the card's stream for channels 0 and 1. The order matters, because "in34"
    // starts at channel 2 and is out of range only for a stream opened this way.
    ASSERT_TRUE(set(port_input("vox", "in12")));
    // The card's stream opened for the first pair carries two channels only.
    const std::string line =
        "[mixer-input] factory.build_with_taps failed: unsupported audio config: input port range (2, 2) exceeds "
        "native 2ch\n";
    // The failed build is reported on stderr, while the call itself still answers with success,
    // which the helper checks.
    EXPECT_EQ(set_noting_stderr(port_input("gtr", "in34")), line);
    rig.pump(1);
    const AudioSourceId input = track_input_source_id("gtr");
    EXPECT_EQ(rig.mixer().track_input(input), GraphInput::input_port());
    EXPECT_FALSE(rig.mixer().source_track(input));
    EXPECT_TRUE(rig.state.audio_source_ids_for_track("gtr").empty());
    // With no entry in the table, the same request is not taken for a repeat. That is why the next
    // call reaches the factory and writes the line a second time.
    EXPECT_FALSE(recorded("gtr"));
    EXPECT_EQ(set_noting_stderr(port_input("gtr", "in34")), line) << "built again";
}

TEST_F(TrackInputTest, TheOwnSourceTakesALiveInputOut) {
    ASSERT_TRUE(set(port_input("vox", "in12")));
    rig.pump(1);
    ASSERT_TRUE(set(own_source("vox")));
    rig.pump(1);
    const AudioSourceId input = track_input_source_id("vox");
    EXPECT_FALSE(rig.mixer().track_input(input));
    EXPECT_FALSE(rig.mixer().source_track(input)) << "the source's track registration went with it";
    EXPECT_TRUE(rig.state.audio_source_ids_for_track("vox").empty());
    // Only the presence of an owner is checked. The mark outlives the source it was set for, so it
    // must not be read as proof that a live input exists.
    EXPECT_TRUE(rig.state.track_effect_owner_for_track("vox")) << "the owner mark stays";
    EXPECT_FALSE(rig.factory.active_input_key("vox")) << "the input ring is let go";
}

// A track taking its own output would hear itself again one block later
// through the 8192-sample tap, raised by its gain every time: at +12 dB the
// mix ran to infinity. It is answered with success and wired as no input.
TEST_F(TrackInputTest, ASelfLoopIsNotWired) {
    const AudioSourceId clip = rig.add_clip_sources("loop", 1, 0.25f)[0];
    // add_clip_sources registers the clip in the engine state but not in the mixer. Without this
    // command the mixer would not count the clip as part of the track "loop".
    rig.send(MasterCommand::RegisterSourceTrack{clip, "loop"});
    EXPECT_EQ(set_noting_stderr(output_of("loop", MixerOutputKind::Track, "loop")),
              "[mixer-input] cycle would be introduced (self-loop) for track=\"loop\"; proceeding without reject (TS "
              "layer handles UI revert)\n");
    // +12 dB is a factor of about 3.98, so the clip's 0.25 becomes at most about 0.995 in a single
    // pass. One more pass through the same gain would go well beyond 1, which makes 1.0 a usable
    // upper bound below.
    ASSERT_TRUE(set_track_gain(rig.state, rig.plugins, "loop", 12.0f));
    float peak = 0.0f;
    // At 256 frames a block this runs 256,000 frames, many times the length of the tap, so a loop
    // would have had time to build up.
    for (int block = 0; block < 1000; ++block) {
        for (const float sample : rig.pump()) {
            ASSERT_TRUE(std::isfinite(sample)) << "block " << block;
            peak = std::max(peak, std::abs(sample));
        }
    }
    // The lower bound proves that the clip was audible with its gain raised; silence would
    // otherwise pass the upper one.
    EXPECT_GT(peak, 0.5f);
    EXPECT_LT(peak, 1.0f);
    EXPECT_FALSE(rig.mixer().has_track_output_tap(track_input_source_id("loop")));
    EXPECT_FALSE(recorded("loop"));
}

TEST_F(TrackInputTest, ALoopThroughAnotherTrackIsNotApplied) {
    EXPECT_EQ(set_noting_stderr(output_of("a", MixerOutputKind::Track, "b")), "");
    // This request would close the ring of two tracks. It is answered with success like the
    // self-loop, so a caller can tell that it was not applied only from the table or the mixer.
    EXPECT_EQ(set_noting_stderr(output_of("b", MixerOutputKind::Track, "a")),
              "[mixer-input] cycle would be introduced for track=\"b\"; input not applied\n");
    rig.pump(1);
    EXPECT_EQ(rig.mixer().track_input(track_input_source_id("a")), GraphInput::track("b"));
    // The tap sits on the track that is listened to: "a" takes the output of "b", so the tap is
    // under the id of "b". The two negative checks below cover the reverse direction.
    EXPECT_TRUE(rig.mixer().has_track_output_tap(track_input_source_id("b")));
    EXPECT_FALSE(rig.mixer().track_input(track_input_source_id("b")));
    EXPECT_FALSE(rig.mixer().has_track_output_tap(track_input_source_id("a")));
    EXPECT_FALSE(recorded("b"));
    // A third track closing a longer ring is caught too.
    ASSERT_TRUE(set(output_of("c", MixerOutputKind::Track, "a")));
    // "a" already takes "b" and "c" takes "a", so "b" taking "c" would lead back to itself over
    // two other tracks. The check has to follow the whole chain, not just the direct neighbour.
    EXPECT_EQ(set_noting_stderr(output_of("b", MixerOutputKind::Track, "c")),
              "[mixer-input] cycle would be introduced for track=\"b\"; input not applied\n");
}

TEST_F(TrackInputTest, AnUpstreamInstrumentFeedsTheTap) {
    rig.add_instrument(AudioSourceId{555}, "synth");
    ASSERT_TRUE(set(output_of("vox", MixerOutputKind::Track, "synth")));
    rig.pump(1);
    // For a track with an instrument, the tap is attached to the id found in the instance map,
    // here 555, and not to the id derived from the track's name.
    EXPECT_TRUE(rig.mixer().has_track_output_tap(AudioSourceId{555}));
    EXPECT_FALSE(rig.mixer().has_track_output_tap(track_input_source_id("synth")));
}

TEST_F(TrackInputTest, AnInstrumentTracksInputGoesToItsInstrument) {
    const AudioSourceId instrument{777};
    rig.add_instrument(instrument, "inst");
    ASSERT_TRUE(set(port_input("inst", "in12", 5, "instrument")));
    rig.pump(1);
    // The input is stored in the compiler's graph under the instrument's id, rather than as a
    // track input of the mixer. at() throws if the entry is missing, which also fails the test.
    EXPECT_EQ(rig.compiler().graph().plugin_audio_inputs().at(instrument), GraphInput::input_port());
    EXPECT_EQ(rig.mixer().source_folder(instrument), 5);
    // No separate input source is registered for an instrument track, so it gets neither an owner
    // mark nor a meter, though the table of applied inputs does record it.
    EXPECT_TRUE(rig.state.audio_source_ids_for_track("inst").empty());
    EXPECT_FALSE(rig.state.track_effect_owner_for_track("inst"));
    EXPECT_FALSE(rig.mixer().has_source_meter(track_input_source_id("inst")));
    EXPECT_TRUE(recorded("inst"));

    // A return bus as input is refused with an error here, unlike a loop, which is answered with
    // success.
    EXPECT_EQ(set(output_of("inst", MixerOutputKind::Return, "return-1", "instrument")).error(),
              "InstrumentTrack return-bus audio input is not supported yet; use an interface or track input");
    audio_engine::AudioEngineState no_engine;
    EXPECT_TRUE(set_track_input(no_engine, rig.meters, rig.plugins, rig.factory,
                                port_input("no-instrument", "in12", std::nullopt, "instrument")))
        << "nothing to send without an instrument";
}

TEST_F(TrackInputTest, WithoutAnEngineNothingIsRecorded) {
    audio_engine::AudioEngineState no_engine;
    EXPECT_EQ(set_track_input(no_engine, rig.meters, rig.plugins, rig.factory, output_of("vox", MixerOutputKind::Track, "d"))
                  .error(),
              "audio engine not started");
    EXPECT_TRUE(no_engine.last_input_per_track()->copy().empty());
    // The owner mark is set before the send is tried and is not taken back when that fails, while
    // the table stays empty. A later request is therefore not mistaken for a repeat.
    EXPECT_TRUE(no_engine.track_effect_owner_for_track("vox")) << "marked before anything is sent";
}

TEST_F(TrackInputTest, RemovingTheRuntimeDetachesAndForgets) {
    ASSERT_TRUE(set(port_input("vox", "in12")));
    rig.pump(1);
    ASSERT_TRUE(remove("vox", TrackInputRuntimeKind::Audio));
    rig.pump(1);
    EXPECT_FALSE(rig.mixer().track_input(track_input_source_id("vox")));
    EXPECT_TRUE(rig.state.audio_source_ids_for_track("vox").empty());
    EXPECT_FALSE(recorded("vox"));
    EXPECT_FALSE(rig.factory.active_input_key("vox"));
    // The request equals the one applied before the removal. It takes effect again only because
    // the removal deleted the table entry; a stale one would make it a repeat that sends nothing.
    ASSERT_TRUE(set(port_input("vox", "in12"))) << "applied afresh";
    rig.pump(1);
    EXPECT_EQ(rig.mixer().track_input(track_input_source_id("vox")), GraphInput::input_port());

    // An instrument track without an instrument: nothing is sent (the ring has no room), the state is forgotten.
    record_applied_mixer_input(*rig.state.last_input_per_track(), "keys", {audio_engine::NoInputSpec{}}, true);
    rig.fill_ring();
    ASSERT_TRUE(remove("keys", TrackInputRuntimeKind::Instrument));
    EXPECT_FALSE(recorded("keys"));

    // Without an engine only the registry and the control state.
    rig.pump(1);
    (void)rig.state.take_engine();
    // "vox" was applied afresh above, so there is still a registration and a table entry to clear
    // once the engine is gone.
    ASSERT_TRUE(remove("vox", TrackInputRuntimeKind::Audio));
    EXPECT_TRUE(rig.state.audio_source_ids_for_track("vox").empty());
    EXPECT_FALSE(recorded("vox"));
}

// Counts the builds of the real factory and keeps an eye on the taps built.
class CountingFactory final : public audio_engine::MixerInputSourceFactory {
public:
    // Keeps a reference only, so the inner factory must outlive this one. In the test below it
    // belongs to the fixture's rig.
    explicit CountingFactory(audio_engine::MixerInputSourceFactory& inner) : inner_(inner) {}
    std::expected<audio_engine::MixerInputBuild, audio_engine::AudioError> build_with_taps(
        std::string_view track_id, const MixerInputBuildSpec& spec) override {
        // Counted before the inner call, so a failed build counts as well.
        ++builds;
        auto built = inner_.build_with_taps(track_id, spec);
        if (built) {
            // std::get throws for any registration other than a track tap, so this factory suits
            // only requests whose taps are of that kind.
            for (const auto& tap : built->taps) taps.push_back(std::get<audio_engine::TrackTapRegistration>(tap).tap);
        }
        return built;
    }
    int builds = 0;
    // Weak pointers, so that watching a tap does not keep it alive and expired() tells whether its
    // last owner has let go.
    std::vector<std::weak_ptr<daw::mixer::TrackOutputTap>> taps;

private:
    audio_engine::MixerInputSourceFactory& inner_;
};

// The taps, the input and its registrations go in as one list: refused, none
// of them is applied, what was built is dropped only once the answer is
// given, and the same request later builds and applies it.
TEST_F(TrackInputTest, AFullRingLeavesNothingOfTheInputApplied) {
    CountingFactory counting(rig.factory);
    rig.fill_ring();
    auto refused = set_track_input(rig.state, rig.meters, rig.plugins, counting,
                                   output_of("vox", MixerOutputKind::Track, "drums"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "audio command queue is full");
    // While the ring is full, the wait retries the list already built instead of calling the
    // factory again.
    EXPECT_EQ(counting.builds, 1) << "built once, tried for 100 ms";
    ASSERT_EQ(counting.taps.size(), 1u);
    EXPECT_TRUE(counting.taps[0].expired());
    // Draining the ring shows that no part of the refused list was left behind in it to take
    // effect late.
    rig.pump(4);
    EXPECT_FALSE(rig.mixer().has_track_output_tap(track_input_source_id("drums")));
    EXPECT_FALSE(rig.mixer().track_input(track_input_source_id("vox")));
    EXPECT_TRUE(rig.state.audio_source_ids_for_track("vox").empty());
    EXPECT_FALSE(recorded("vox"));

    ASSERT_TRUE(set_track_input(rig.state, rig.meters, rig.plugins, counting,
                                output_of("vox", MixerOutputKind::Track, "drums")));
    // The refused request left no table entry, so this one builds anew, with a second tap in place
    // of the expired one.
    EXPECT_EQ(counting.builds, 2);
    rig.pump(1);
    EXPECT_TRUE(rig.mixer().has_track_output_tap(track_input_source_id("drums")));
    EXPECT_EQ(rig.mixer().track_input(track_input_source_id("vox")), GraphInput::track("drums"));
    EXPECT_TRUE(recorded("vox"));
}

} // namespace
} // namespace korvanel::audio_commands
