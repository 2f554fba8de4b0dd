/*
 * Starts a recording: turns record mode on, gets the transport running with an optional pre-roll,
 * settles the punch range and starts a capture worker for each armed track that can deliver audio.
 * A track with an input port reads from a device input ring, the others from a tap on their own
 * signal in the engine. A track that fails is logged or skipped and gives back what it had
 * acquired, while the rest go on. The latency profiles of the started tracks are gathered along
 * the way and installed together at the end.
 */
#include "korvanel/engine_worker/recording_start.hpp"
#include "daw/core/diagnostic_line.hpp"

#include "daw/core/float_ring.hpp"
#include "daw/engine/track_input_source_id.hpp"
#include "daw/mixer/capture_ring.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

namespace korvanel::engine_worker {

namespace {

using daw::engine::AudioEngine;
using daw::engine::MasterCommand;

std::string num(std::uint64_t v) { return std::to_string(v); }

// Uses the punch points of the command if there is a punch-in and any punch-out lies after it. In
// 4 and out 8 is taken as given; in 8 and out 4 is discarded whole. Without usable points, a
// pre-roll makes the starting position the punch-in, so the lead-in stays out of the take, and
// without a pre-roll both ends stay open.
PunchRange decide_punch(const Command::RecordingStart& command, double position) {
    const bool given = command.punch_in_beat &&
                       (!command.punch_out_beat || *command.punch_out_beat > *command.punch_in_beat);
    if (given) return PunchRange{command.punch_in_beat, command.punch_out_beat};
    return PunchRange{command.pre_roll_beats > 0.0 ? std::optional<double>(position) : std::nullopt, std::nullopt};
}

// Converts the device buffer from the ring's rate to engine frames, rounding down: 512 frames at
// 48000 Hz become 470 at an engine rate of 44100. The product is formed in 64 bits because it can
// exceed 32, and a ring rate of 0 gives 0 instead of a division by zero.
std::uint32_t input_latency_frames(const daw::audio_graph::InputRing& ring, std::uint32_t engine_rate) {
    const std::uint32_t ring_rate = ring.device_sample_rate();
    if (ring_rate == 0) return 0;
    const std::uint64_t frames = std::uint64_t{ring.device_buffer_frames()} * engine_rate / ring_rate;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, std::numeric_limits<std::uint32_t>::max()));
}

// Read once per recording, so that all tracks start from the same beat and sample. The engine
// field stays empty when no engine is running.
struct StartFacts {
    double start_beat = 0.0;
    std::uint64_t start_sample = 0;
    std::optional<daw::audio_device::DeviceConfig> engine;
};

void start_own_signal(const AudioCaptureCandidate& candidate, const StartFacts& facts, DispatchContext& context,
                      RecordingLatencyProfiles& profiles) {
    context.engine.with_engine([&](AudioEngine* engine) {
        if (engine == nullptr) {
            daw::core::print_diagnostic("[audio-capture] skip track=" + candidate.track_id + ": audio engine absent (MixerOutput capture)\n");
            return;
        }
        const std::uint32_t rate = engine->device_config().sample_rate;
        const daw::core::AudioSourceId source = daw::engine::track_input_source_id(candidate.track_id);
        auto ring = std::make_shared<daw::core::FloatRing>(capture_tap_ring_capacity(rate));
        auto writer = std::make_unique<daw::mixer::CaptureRingWriter>(ring);
        // The counter has to be fetched before the writer moves into the command; the capture
        // worker gets it along with the ring.
        auto dropped = writer->dropped_samples();
        auto registered = engine->send(MasterCommand::RegisterCaptureTap{source, std::move(writer)});
        if (!registered) {
            daw::core::print_diagnostic("[audio-capture] failed to register capture tap for track=" + candidate.track_id + ": " +
                       registered.error().display() + "\n");
            return;
        }
        auto spawned = context.capture.spawn_worker(CaptureWorkerSpawn{
            candidate.track_id, CaptureTapFeed{std::move(ring), rate, std::move(dropped)}, CaptureFormat{2, 0, 2, rate},
            facts.start_beat, facts.start_sample});
        // The tap is already registered at this point, so a failed worker start has to remove it
        // again, or the engine would go on filling a ring that has no reader.
        if (!spawned) {
            (void)engine->send(MasterCommand::RemoveCaptureTap{source});
            return;
        }
        // Recorded from inside the engine, so the track gets a default profile without device
        // latency figures.
        profiles[candidate.track_id] = RecordingLatencyFrames{};
        context.capture.add_registered_tap(source);
    });
}

void start_input_port(const AudioCaptureCandidate& candidate, const std::string& port_id, const StartFacts& facts,
                      const daw::audio_graph::InputPortTable& table, DispatchContext& context,
                      RecordingLatencyProfiles& profiles) {
    MixerInputFactoryPort* factory = context.input_factory;
    if (factory == nullptr) {
        daw::core::print_diagnostic("[audio-capture] skip track=" + candidate.track_id + ": no input factory (audio runtime absent)\n");
        return;
    }
    const auto resolved = table.resolve_port(daw::core::InputPortId{port_id});
    if (!resolved) {
        daw::core::print_diagnostic("[audio-capture] skip track=" + candidate.track_id + ": logical input port " + port_id + " is unmapped\n");
        return;
    }
    // From here on the capture key is held, and each early return below has to release it.
    auto ring = factory->acquire_capture_ring(candidate.track_id, resolved->to_input_ring_key());
    if (!ring) {
        daw::core::print_diagnostic("[audio-capture] failed to acquire capture ring for track=" + candidate.track_id + ": " + ring.error() + "\n");
        return;
    }
    const std::uint16_t native = (*ring)->native_channels();
    // Checked before the consumer is taken, so a track with an unsuitable channel range does not
    // use up the ring's consumer.
    if (!resolved->fits_native_channels(native)) {
        const auto [first, count] = resolved->channel_range();
        daw::core::print_diagnostic("[audio-capture] skip track=" + candidate.track_id + ": input range (" + num(first) + ", " + num(count) +
                   ") exceeds native " + num(native) + "ch\n");
        factory->release_capture_key(candidate.track_id);
        return;
    }
    auto consumer = (*ring)->take_consumer();
    if (!consumer) {
        daw::core::print_diagnostic("[audio-capture] ring consumer already taken for track=" + candidate.track_id + "\n");
        factory->release_capture_key(candidate.track_id);
        return;
    }
    const auto [first, count] = resolved->channel_range();
    const std::uint32_t ring_rate = (*ring)->device_sample_rate();
    auto spawned = context.capture.spawn_worker(CaptureWorkerSpawn{
        candidate.track_id, InputRingFeed{std::move(*consumer), *ring}, CaptureFormat{native, first, count, ring_rate},
        facts.start_beat, facts.start_sample});
    if (!spawned) {
        factory->release_capture_key(candidate.track_id);
        return;
    }
    // Without an engine configuration the capture still runs, but the track gets no latency
    // profile.
    if (facts.engine) {
        profiles[candidate.track_id] = RecordingLatencyFrames{
            input_latency_frames(**ring, facts.engine->sample_rate), facts.engine->buffer_frames, 0};
    }
}

} // namespace

// Room for about a fifth of a second of two-channel audio, rounded up to a power of two. At 48000
// Hz that is 2 * 9600 = 19200 samples, which becomes 32768. Rates below 5 would give zero frames
// and return 1.
std::size_t capture_tap_ring_capacity(std::uint32_t sample_rate) noexcept {
    if (sample_rate < 5) return 1;
    return std::bit_ceil(std::size_t{2} * (sample_rate / 5));
}

void start_recording(const Command::RecordingStart& command, DispatchContext& context) {
    PlaybackSessionPort& session = context.session;
    session.set_record_mode(true);

    double position = 0.0;
    if (session.playing()) {
        position = session.position_beats();
    } else {
        apply_transport_command(transport_command::Play{}, context);
        // Read before the seek, so it marks where the recording was asked for. From beat 8 with a
        // pre-roll of 4, playback goes back to 4 and 8 can become the punch-in. From beat 2 the
        // seek stops at 0.
        position = session.position_beats();
        if (command.pre_roll_beats > 0.0) {
            apply_transport_command(transport_command::Seek{std::max(position - command.pre_roll_beats, 0.0)},
                                    context);
        }
    }
    const PunchRange punch = decide_punch(command, position);
    const std::vector<AudioCaptureCandidate> candidates = session.capture_candidates();
    // Taken after the seek, so the start facts describe where the transport is now, pre-roll
    // included.
    StartFacts facts{session.position_beats(), session.current_sample_position(), std::nullopt};
    // A copy, so all tracks are resolved against the same port table.
    const daw::audio_graph::InputPortTable table = context.engine.input_port_table()->copy();

    if (context.capture.has_running_workers()) {
        daw::core::print_diagnostic("[audio-capture] RecordingStart ignored: already recording\n");
    } else if (candidates.empty()) {
        daw::core::print_diagnostic("[audio-capture] RecordingStart ignored: no armed audio track with recordable input\n");
    } else {
        facts.engine = context.engine.with_engine(
            [](AudioEngine* engine) -> std::optional<daw::audio_device::DeviceConfig> {
                if (engine == nullptr) return std::nullopt;
                return engine->device_config();
            });
        RecordingLatencyProfiles profiles;
        for (const auto& candidate : candidates) {
            if (candidate.input_port_id) {
                start_input_port(candidate, *candidate.input_port_id, facts, table, context, profiles);
            } else {
                start_own_signal(candidate, facts, context, profiles);
            }
        }
        // The log loop has to come first, because installing moves the profiles away.
        if (context.latency_registry != nullptr) {
            for (const auto& [track, profile] : profiles) {
                daw::core::print_diagnostic("[audio-capture] latency profile: track=" + track + " input=" + num(profile.input) + " output=" +
                           num(profile.output) + " pdc=" + num(profile.plugin_delay) + "\n");
            }
            context.latency_registry->install_profiles(std::move(profiles));
        }
        // If no worker came up, all capture keys are released at once, so no input ring stays
        // reserved for a recording that did not start.
        if (!context.capture.has_running_workers() && context.input_factory != nullptr) {
            context.input_factory->release_capture_keys();
        }
        daw::core::print_diagnostic("[audio-capture] RecordingStart: " + num(context.capture.running_workers()) + " capture worker(s) started\n");
    }
    // commit_finished_takes reads this range back from the capture runtime when it turns finished
    // takes into clips.
    context.capture.set_punch(punch);
}

} // namespace korvanel::engine_worker
