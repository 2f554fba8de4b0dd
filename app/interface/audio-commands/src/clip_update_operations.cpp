#include "clip_operations.hpp"
#include "daw/core/stable_hash.hpp"
#include "korvanel/audio_commands/clip_timeline.hpp"

namespace korvanel::audio_commands {

using audio_engine::RetryingCommandSender;
using daw::engine::MasterCommand;

void update_audio_clip_shape_blocking(const UpdateAudioClipShapeInput& input,
                                      const audio_engine::RuntimeGenerationGuard& guard,
                                      const ClipCommandServices& services) {
    const auto lock = guard.lock_current();
    if (!lock) return;
    audio_engine::AudioEngineState& state = *services.state;
    const auto id = state.clip_source_id(input.clip_id);
    if (!id) return;
    const ClipTimeline timeline = clip_timeline(input.timeline, state.engine_sample_rate());
    RetryingCommandSender sender(state, services.retry_pause);
    (void)sender.send(repeat(MasterCommand::UpdateClipSource{*id, clip_gain_shape(input, timeline), {}}));
}

void update_audio_clip_placement_blocking(const UpdateAudioClipPlacementInput& input,
                                          const audio_engine::RuntimeGenerationGuard& guard,
                                          const ClipCommandServices& services) {
    const auto lock = guard.lock_current();
    if (!lock) return;
    audio_engine::AudioEngineState& state = *services.state;
    const auto id = state.clip_source_id(input.clip_id);
    if (!id) return;
    const ClipTimeline timeline = clip_timeline(input.timeline, state.engine_sample_rate());
    // Only an unwarped clip's player takes it; a warped one keeps its placement.
    const daw::engine::ClipPlacement placement{timeline.start_sample, timeline.length_samples,
                                               input.source_offset_samples};
    RetryingCommandSender sender(state, services.retry_pause);
    (void)sender.send(repeat(MasterCommand::UpdateClipSource{*id, std::nullopt, placement}));
}

void unregister_audio_clip_blocking(const std::string& clip_id, const audio_engine::RuntimeGenerationGuard& guard,
                                    const ClipCommandServices& services) {
    const auto lock = guard.lock_current();
    if (!lock) return;
    audio_engine::AudioEngineState& state = *services.state;
    const auto removed = state.unregister_clip_source(clip_id);
    const daw::core::AudioSourceId id = removed ? removed->source_id : daw::core::audio_source_id_for(clip_id);
    RetryingCommandSender sender(state, services.retry_pause);
    (void)sender.send(repeat(MasterCommand::UnregisterSourceTrack{id}));
    (void)sender.send(repeat(MasterCommand::RemoveSource{id}));
}

} // namespace korvanel::audio_commands
