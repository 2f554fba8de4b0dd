// The playback session driving a real audio-thread engine without a device:
// the command queue, the engine with a plug-in instrument node around a fake
// plug-in, and the simulated audio thread running every block inside a
// real-time section. A compiled note must reach the plug-in at the sample the
// compiler gave it, a loop wrap must release it, and no block may allocate.

#include "session_rig.hpp"

#include "../../playback-compiler/tests/project_builder.hpp"

#include "daw/core/stable_hash.hpp"
#include "daw/engine/audio_source_reclaim_backlog.hpp"
#include "daw/engine/master_command_queue.hpp"
#include "daw/engine/realtime_audio_engine.hpp"
#include "daw/engine/shared_audio_clock.hpp"
#include "daw/engine/simulated_audio_thread.hpp"
#include "daw/engine/track_input_source_id.hpp"
#include "daw/midi/recorder.hpp"
#include "daw/plugin_api/testing/fake_plugin.hpp"
#include "daw/plugin_host/plugin_instrument_node.hpp"
#include "daw/testing/allocation_trap.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>

namespace korvanel::playback {
namespace {

using namespace testing;
using daw::audio_api::MidiEventKind;
using MC = MasterCommand;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlockFrames = 256;

// What the plug-in was given, written by the audio thread into room reserved
// up front and read by the test after the thread was joined.
struct HeardEvents {
    struct Event {
        std::uint64_t sample = 0;
        MidiEventKind kind = MidiEventKind::NoteOn;
        std::uint8_t key = 0;
    };
    std::array<Event, 64> events{};
    std::atomic<std::size_t> count{0};

    void hear(const daw::plugin_api::PluginProcessBlock& block) noexcept {
        for (const daw::audio_api::TimedMidiEvent& event : block.midi_input()) {
            const std::size_t at = count.load(std::memory_order_relaxed);
            if (at == events.size()) return;
            events[at] = {block.context().sample_position + event.frame_offset, event.kind, event.data1};
            count.store(at + 1, std::memory_order_release);
        }
    }
};

// The engine seam over the command ring.
class QueueEngine final : public PlaybackEngine {
public:
    explicit QueueEngine(daw::engine::MasterCommandQueue& queue) : queue_(queue) {}
    std::expected<void, daw::audio_api::AudioError> send(MasterCommand command) override {
        return queue_.send(std::move(command));
    }
    [[nodiscard]] daw::audio_device::DeviceConfig device_config() const override {
        return {kRate, static_cast<std::uint32_t>(kBlockFrames), 2};
    }

private:
    daw::engine::MasterCommandQueue& queue_;
};

daw::mixer::Mixer empty_mixer() {
    daw::mixer::Mixer mixer = daw::mixer::Mixer::with_track_input_source_id_resolver(daw::engine::track_input_source_id);
    (void)mixer.install_render_plan(mixer.render_plan_compiler_snapshot().compile());
    return mixer;
}

struct EngineRig {
    std::shared_ptr<daw::engine::SharedAudioClock> clock = std::make_shared<daw::engine::SharedAudioClock>(kRate);
    daw::engine::AudioSourceReclaimBacklog reclaim;
    daw::engine::EngineRateCell engine_rate{kRate};
    daw::engine::LastCallbackTiming callback_timing;
    daw::engine::MasterCommandQueue queue{empty_mixer().render_plan_compiler_snapshot(), engine_rate};
    daw::engine::RealtimeAudioEngine engine{empty_mixer(), {queue, reclaim, *clock, engine_rate, callback_timing}};
    std::atomic<std::uint64_t> allocating_blocks{0};
    daw::engine::SimulatedAudioThread audio{
        engine, daw::engine::SimulatedAudioThreadOptions{
                    .block_frames = kBlockFrames,
                    .channels = 2,
                    .paced = false,
                    .around_block =
                        [this](const std::function<void()>& block) {
                            const std::size_t before = daw::testing::realtime_violations();
                            {
                                daw::testing::RealtimeSection realtime;
                                block();
                            }
                            if (daw::testing::realtime_violations() != before) allocating_blocks.fetch_add(1);
                        },
                    .after_block = {}}};
    QueueEngine seam{queue};

    ~EngineRig() { audio.stop(); }

    // Applies the session's transport intents the way the worker does.
    void apply(PlaybackSessionState& session) {
        for (const PlaybackAudioIntent& intent : session.runtime.audio_intents) {
            if (const auto* play = std::get_if<audio_intent::Play>(&intent)) {
                ASSERT_TRUE(queue.send(MC::TransportPlay{intent_sample_position(play->seconds, kRate)}).has_value());
            } else if (const auto* seek = std::get_if<audio_intent::Seek>(&intent)) {
                ASSERT_TRUE(queue.send(MC::TransportSeek{intent_sample_position(seek->seconds, kRate)}).has_value());
            } else if (std::holds_alternative<audio_intent::Stop>(intent)) {
                ASSERT_TRUE(queue.send(MC::TransportStop{}).has_value());
            }
        }
        session.runtime.audio_intents.clear();
        PlaybackRuntimeIntents intents = std::exchange(session.runtime.intents, {});
        InstrumentPlaybackRuntime::dispatch_loop_wrap_release_blocks(seam, session.runtime.dispatch_backlog,
                                                                     std::move(intents.loop_wrap_release_blocks));
    }
    void wait_until_sample(std::uint64_t sample) {
        while (clock->position() < sample) audio.wait_for_blocks(1);
    }
};

TEST(EnginePlayback, ACompiledNoteReachesThePluginOnItsSampleAndALoopWrapReleasesIt) {
    EngineRig rig;
    auto fake_heard = std::make_shared<HeardEvents>();
    HeardEvents* heard = fake_heard.get();
    daw::plugin_api::testing::FakePluginOptions options;
    options.process = [heard](daw::plugin_api::PluginProcessBlock& block)
        -> std::expected<void, daw::plugin_api::PluginProcessError> {
        heard->hear(block);
        return {};
    };
    const daw::core::AudioSourceId node{daw::core::stable_hash_u64("synth")};
    ASSERT_TRUE(rig.queue
                    .send(MC::AddInstrumentSource{
                        node,
                        std::make_unique<daw::plugin_host::PluginInstrumentNode>(
                            daw::plugin_api::testing::FakePlugin::make(std::move(options)), 4096, "synth"),
                        {"keys"}})
                    .has_value());
    {
        // The node joins the graph on this thread, where building may allocate.
        std::vector<float> device(kBlockFrames * 2, 0.0F);
        daw::testing::AllowAllocation allow;
        rig.engine.process_block(device, kBlockFrames);
    }

    // A note from beat 0.5 (sample 12000) to 2.5, inside a loop over the first beat.
    PlaybackSessionState session(std::make_shared<ManualMonotonicClock>());
    ProjectBuilder builder;
    builder.track(instrument_track("keys", {clip(0.0, 8.0, {note(0.5, 2.0, 60)})}, "synth"));
    install(session, builder.build(), 1000.0);
    session.clock.set_source(std::make_unique<InternalClockSource>(rig.clock));
    session.set_loop_range(true, 0.0, 1.0);
    daw::scheduler::testing::RecordingMidiCommandSink sink;
    daw::midi::Recorder recorder;

    (void)session.play(sink);
    // The block of the first half beat goes out before the audio thread moves.
    session.runtime.instrument_runtime.dispatch_midi(rig.seam, session.runtime.dispatch_backlog,
                                                     session.project_revision, *session.delay_compensation, false, 0, 0,
                                                     24000);
    rig.apply(session);
    rig.audio.start();
    rig.wait_until_sample(24000 + kBlockFrames);
    // The unpaced thread runs ahead of any tick; hold it at 1.25 beats, so the
    // wrap lands at 0.25, before the note is struck again.
    rig.audio.stop();
    rig.clock->set_position(30000);

    ASSERT_TRUE(session.advance_playback_tick(sink, recorder));
    ASSERT_EQ(session.runtime.intents.loop_wrap_release_blocks.size(), 1u);
    rig.apply(session);
    rig.audio.start();
    rig.audio.wait_for_blocks(8);
    rig.audio.stop();

    const std::size_t count = heard->count.load(std::memory_order_acquire);
    ASSERT_GE(count, 2u);
    EXPECT_EQ(heard->events[0].kind, MidiEventKind::NoteOn);
    EXPECT_EQ(heard->events[0].key, 60);
    EXPECT_EQ(heard->events[0].sample, 12000u);
    bool released = false;
    for (std::size_t i = 1; i < count; ++i) {
        released = released || (heard->events[i].kind == MidiEventKind::NoteOff && heard->events[i].key == 60);
    }
    EXPECT_TRUE(released);
    EXPECT_EQ(rig.allocating_blocks.load(), 0u);
}

} // namespace
} // namespace korvanel::playback
