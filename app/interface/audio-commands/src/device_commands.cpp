/*
 * Answers questions about audio devices and the engine. Both list commands draw on one scan cache,
 * while status and clock are read inside with_engine, whose callback receives null when there is
 * no engine. The callbacks handle that null themselves, so callers get a default answer instead of
 * an error. The wait command polls the same clock state until it leaves Playing or a time limit
 * passes.
 */
#include "korvanel/audio_commands/device_commands.hpp"

#include <thread>

namespace korvanel::audio_commands {

using audio_engine::AudioEngine;
using audio_engine::kRouteActive;
using audio_engine::kRouteUnavailable;

std::expected<std::vector<AudioOutputDeviceDto>, std::string> audio_list_devices(AudioDeviceListCache& cache,
                                                                                 std::optional<bool> force) {
    // One scan carries outputs and inputs together; this command takes the first half and the
    // input command the other. A missing `force` counts as false.
    auto scanned = cache.scan(force.value_or(false));
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    return std::move(scanned->outputs);
}

std::expected<std::vector<AudioInputDeviceDto>, std::string> audio_list_input_devices(AudioDeviceListCache& cache,
                                                                                      std::optional<bool> force) {
    auto scanned = cache.scan(force.value_or(false));
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    return std::move(scanned->inputs);
}

AudioEngineStatus audio_engine_status(const AudioEngineState& state) {
    // The routing lock and the engine lock one after the other, never together.
    const audio_engine::CompiledDeviceRouting routing = state.compiled_routing()->copy();
    AudioEngineStatus status = state.with_engine([&](const AudioEngine* engine) {
        AudioEngineStatus running;
        if (engine == nullptr) return running;
        const bool alive = engine->stream_alive();
        running.running = alive;
        // An engine whose stream has ended still reports its rate, buffer and channels below, with
        // running false and this reason beside them.
        if (!alive) running.stopped_reason = audio_engine::stream_ended_reason(engine->resolved_device_id().value);
        const auto config = engine->device_config();
        running.sample_rate = config.sample_rate;
        running.buffer_frames = config.buffer_frames;
        running.channels = config.channels;
        // A compiled route is not enough: the stream must be alive too. Otherwise the route state
        // and resolved device id keep their defaults.
        const bool active = alive && routing.output_device_route.has_value() &&
                            routing.output_device_route->active();
        if (active) {
            running.output_route_state = kRouteActive;
            running.resolved_output_device_id = engine->resolved_device_id().value;
        }
        return running;
    });
    // Comes from the routing alone, so it is set even when there is no engine.
    status.input_route_state = routing.input_routes_are_available() ? kRouteActive : kRouteUnavailable;
    return status;
}

AudioClockState audio_clock_state(const AudioEngineState& state) {
    return state.with_engine([](const AudioEngine* engine) {
        AudioClockState clock;
        if (engine == nullptr) return clock;
        const auto& shared = *engine->clock();
        // A clock whose stream ended stands where the last block left it.
        clock.status = engine->stream_alive() ? audio_engine::clock_status_word(shared.state()) : "stopped";
        clock.position_samples = shared.position();
        clock.sample_rate = shared.sample_rate();
        return clock;
    });
}

// Returns true once the clock is not playing, which includes having no engine, and false if it
// still plays at the limit. The state is tested before the time, so a stopped clock gives true
// even with a limit of zero.
bool wait_while_audio_clock_plays(const AudioEngineState& state, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    const auto playing = [&state] {
        return state.with_engine([](const AudioEngine* engine) {
            return engine != nullptr && engine->clock()->state() == daw::engine::ClockState::Playing;
        });
    };
    while (playing()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        // The sleep falls between two with_engine calls, so the engine is not held while waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::uint64_t audio_position_samples(const AudioEngineState& state) { return state.position_samples(); }

std::uint64_t audio_engine_epoch(const AudioEngineState& state) { return state.engine_epoch(); }

} // namespace korvanel::audio_commands
