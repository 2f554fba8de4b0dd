#pragma once
// The playback session against a real audio-thread engine without a device:
// the command queue, the engine with one plug-in instrument node around a
// fake plug-in that notes every event it is given at its timeline sample, and
// the session's intents applied the way the engine worker applies them. The
// audio thread is the simulated one, or the test itself calling
// `render_block`; every block runs inside a real-time section and counts as
// allocating when anything is allocated or freed in it.

#include "session_rig.hpp"

#include "daw/core/stable_hash.hpp"
#include "daw/engine/audio_source_reclaim_backlog.hpp"
#include "daw/engine/master_command_queue.hpp"
#include "daw/engine/realtime_audio_engine.hpp"
#include "daw/engine/shared_audio_clock.hpp"
#include "daw/engine/simulated_audio_thread.hpp"
#include "daw/engine/track_input_source_id.hpp"
#include "daw/plugin_api/testing/fake_plugin.hpp"
#include "daw/plugin_host/plugin_instrument_node.hpp"
#include "daw/testing/allocation_trap.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace korvanel::playback::testing {

using daw::audio_api::MidiEventKind;

inline constexpr std::uint32_t kEngineRate = 48000;

// What the plug-in was given, written by the audio thread into room reserved
// up front and read by the test between blocks or after the thread stopped.
struct HeardEvents {
    struct Event {
        std::uint64_t sample = 0;
        MidiEventKind kind = MidiEventKind::NoteOn;
        std::uint8_t key = 0;
        friend bool operator==(const Event&, const Event&) = default;
    };
    std::array<Event, 2048> events{};
    std::atomic<std::size_t> count{0};

    void hear(const daw::plugin_api::PluginProcessBlock& block) noexcept {
        for (const daw::audio_api::TimedMidiEvent& event : block.midi_input()) {
            const std::size_t at = count.load(std::memory_order_relaxed);
            if (at == events.size()) return;
            const MidiEventKind kind = event.is_note_off() ? MidiEventKind::NoteOff : event.kind;
            events[at] = {block.context().sample_position + event.frame_offset, kind, event.data1};
            count.store(at + 1, std::memory_order_release);
        }
    }
    // The note-ons heard, in order.
    [[nodiscard]] std::vector<Event> note_ons() const {
        std::vector<Event> found;
        const std::size_t n = count.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < n; ++i) {
            if (events[i].kind == MidiEventKind::NoteOn) found.push_back(events[i]);
        }
        return found;
    }
};

// The engine seam over the command ring.
class QueueEngine final : public PlaybackEngine {
public:
    QueueEngine(daw::engine::MasterCommandQueue& queue, std::uint32_t buffer_frames)
        : queue_(queue), buffer_frames_(buffer_frames) {}
    std::expected<void, daw::audio_api::AudioError> send(MasterCommand command) override {
        return queue_.send(std::move(command));
    }
    [[nodiscard]] daw::audio_device::DeviceConfig device_config() const override {
        return {kEngineRate, buffer_frames_, 2};
    }

private:
    daw::engine::MasterCommandQueue& queue_;
    std::uint32_t buffer_frames_;
};

inline daw::mixer::Mixer empty_engine_mixer() {
    daw::mixer::Mixer mixer = daw::mixer::Mixer::with_track_input_source_id_resolver(daw::engine::track_input_source_id);
    (void)mixer.install_render_plan(mixer.render_plan_compiler_snapshot().compile());
    return mixer;
}

struct EnginePlaybackRig {
    explicit EnginePlaybackRig(std::size_t block_frames = 256)
        : block_frames(block_frames),
          audio(engine, daw::engine::SimulatedAudioThreadOptions{
                            .block_frames = block_frames,
                            .channels = 2,
                            .paced = false,
                            .around_block = [this](const std::function<void()>& block) { realtime(block); },
                            .after_block = {}}),
          seam(queue, static_cast<std::uint32_t>(block_frames)),
          device(2 * block_frames, 0.0F) {}
    ~EnginePlaybackRig() { audio.stop(); }

    // Adds the instrument node of slot `slot_id` on `track_id`, around a fake
    // plug-in that notes what it hears; joins the graph with one block.
    void add_listening_instrument(const std::string& slot_id, const std::string& track_id) {
        daw::plugin_api::testing::FakePluginOptions options;
        options.process = [heard = heard](daw::plugin_api::PluginProcessBlock& block)
            -> std::expected<void, daw::plugin_api::PluginProcessError> {
            heard->hear(block);
            return {};
        };
        const daw::core::AudioSourceId node{daw::core::stable_hash_u64(slot_id)};
        ASSERT_TRUE(queue
                        .send(MasterCommand::AddInstrumentSource{
                            node,
                            std::make_unique<daw::plugin_host::PluginInstrumentNode>(
                                daw::plugin_api::testing::FakePlugin::make(std::move(options)), 4096, slot_id),
                            {track_id}})
                        .has_value());
        // The node joins the graph on this thread, where building may allocate.
        daw::testing::AllowAllocation allow;
        engine.process_block(device, block_frames);
    }

    // One audio block on the calling thread, as the device callback runs it.
    void render_block() {
        realtime([this] { engine.process_block(device, block_frames); });
    }

    // The session's transport intents, panic and dispatch, as the worker
    // applies them: a play or seek stores its position into the engine's clock
    // as it is queued.
    void apply(PlaybackSessionState& session) {
        for (PlaybackAudioIntent& intent : session.runtime.audio_intents) {
            if (const auto* play = std::get_if<audio_intent::Play>(&intent)) {
                const std::uint64_t at = intent_sample_position(play->seconds, kEngineRate);
                ASSERT_TRUE(queue.send_transport(MasterCommand::TransportPlay{at}, {{*clock, at}}).has_value());
            } else if (const auto* seek = std::get_if<audio_intent::Seek>(&intent)) {
                const std::uint64_t at = intent_sample_position(seek->seconds, kEngineRate);
                ASSERT_TRUE(queue.send_transport(MasterCommand::TransportSeek{at}, {{*clock, at}}).has_value());
            } else if (std::holds_alternative<audio_intent::Stop>(intent)) {
                ASSERT_TRUE(queue.send_transport(MasterCommand::TransportStop{}).has_value());
            } else if (const auto* epoch = std::get_if<audio_intent::AdvanceMidiEpoch>(&intent)) {
                ASSERT_TRUE(queue.send_transport(MasterCommand::AdvanceMidiEpoch{epoch->epoch}).has_value());
            } else if (auto* timeline = std::get_if<audio_intent::SetProcessTimeline>(&intent)) {
                ASSERT_TRUE(
                    queue.send_transport(MasterCommand::SetProcessTimeline{std::move(timeline->timeline)}).has_value());
            }
        }
        session.runtime.audio_intents.clear();
        PlaybackRuntimeIntents intents = std::exchange(session.runtime.intents, {});
        if (intents.plugin_panic_requested) {
            session.runtime.instrument_runtime.dispatch_plugin_panic(
                seam, session.runtime.dispatch_backlog, session.project_revision,
                session.clock.current_sample_position(session.transport.transport()),
                static_cast<std::uint32_t>(block_frames));
        }
        session.apply_requested_instrument_midi_dispatch(intents.instrument_midi_dispatch_requested, seam);
    }
    void wait_until_sample(std::uint64_t sample) {
        while (clock->position() < sample) audio.wait_for_blocks(1);
    }

    std::size_t block_frames;
    std::shared_ptr<daw::engine::SharedAudioClock> clock = std::make_shared<daw::engine::SharedAudioClock>(kEngineRate);
    daw::engine::AudioSourceReclaimBacklog reclaim;
    daw::engine::EngineRateCell engine_rate{kEngineRate};
    daw::engine::LastCallbackTiming callback_timing;
    daw::engine::MasterCommandQueue queue{empty_engine_mixer().render_plan_compiler_snapshot(), engine_rate};
    daw::engine::RealtimeAudioEngine engine{empty_engine_mixer(), {queue, reclaim, *clock, engine_rate, callback_timing}};
    std::atomic<std::uint64_t> allocating_blocks{0};
    daw::engine::SimulatedAudioThread audio;
    QueueEngine seam;
    std::shared_ptr<HeardEvents> heard = std::make_shared<HeardEvents>();

private:
    void realtime(const std::function<void()>& block) {
        const std::size_t before = daw::testing::realtime_violations();
        {
            daw::testing::RealtimeSection section;
            block();
        }
        if (daw::testing::realtime_violations() != before) allocating_blocks.fetch_add(1);
    }

    std::vector<float> device;
};

} // namespace korvanel::playback::testing
