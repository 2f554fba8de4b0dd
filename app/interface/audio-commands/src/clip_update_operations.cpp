/*
 * Applies shape changes, placement changes and removals to clips in the running engine. Both
 * updates share one path: it takes the guard's lock, looks up the clip's source id, computes the
 * timeline at the engine's rate and sends one command. Removal drops the registration entry and
 * then sends two commands. The lock is held while sending, and the result of a send is discarded
 * because these functions have no way to report it.
 */
#include "clip_operations.hpp"
#include "daw/core/stable_hash.hpp"
#include "korvanel/audio_commands/clip_timeline.hpp"

namespace korvanel::audio_commands {

using audio_engine::RetryingCommandSender;
using daw::engine::MasterCommand;

namespace {

// Sends the update `make` gives for the clip's registered source and its new
// place; nothing for a clip that is not registered or a guard gone stale.
template <typename Make>
void update_registered_clip(const std::string& clip_id, const ClipTimelineArguments& arguments,
                            const audio_engine::RuntimeGenerationGuard& guard, const ClipCommandServices& services,
                            Make make) {
    // Kept in a named variable so that it lives until the function returns and covers the lookup,
    // the rate and the send.
    const auto lock = guard.lock_current();
    if (!lock) return;
    audio_engine::AudioEngineState& state = *services.state;
    const auto id = state.clip_source_id(clip_id);
    if (!id) return;
    const ClipTimeline timeline = clip_timeline(arguments, state.engine_sample_rate());
    RetryingCommandSender sender(state, services.retry_pause);
    (void)sender.send(repeat(make(*id, timeline)));
}

} // namespace

void update_audio_clip_shape_blocking(const UpdateAudioClipShapeInput& input,
                                      const audio_engine::RuntimeGenerationGuard& guard,
                                      const ClipCommandServices& services) {
    update_registered_clip(input.clip_id, input.timeline, guard, services,
                           [&](daw::core::AudioSourceId id, const ClipTimeline& timeline) {
                               // Fills in the gain shape and leaves the placement part at its
                               // defaults, the reverse of the placement update below.
                               return MasterCommand::UpdateClipSource{id, clip_gain_shape(input, timeline), {}};
                           });
}

void update_audio_clip_placement_blocking(const UpdateAudioClipPlacementInput& input,
                                          const audio_engine::RuntimeGenerationGuard& guard,
                                          const ClipCommandServices& services) {
    // Only an unwarped clip's player takes it; a warped one keeps its placement.
    update_registered_clip(input.clip_id, input.timeline, guard, services,
                           [&](daw::core::AudioSourceId id, const ClipTimeline& timeline) {
                               return MasterCommand::UpdateClipSource{
                                   id, std::nullopt,
                                   {timeline.start_sample, timeline.length_samples, input.source_offset_samples}};
                           });
}

void unregister_audio_clip_blocking(const std::string& clip_id, const audio_engine::RuntimeGenerationGuard& guard,
                                    const ClipCommandServices& services) {
    const auto lock = guard.lock_current();
    if (!lock) return;
    audio_engine::AudioEngineState& state = *services.state;
    const auto removed = state.unregister_clip_source(clip_id);
    // Without an entry the id is derived from the clip id, just as registration derives it, so the
    // removal commands still name the right source.
    const daw::core::AudioSourceId id = removed ? removed->source_id : daw::core::audio_source_id_for(clip_id);
    // The track link goes before the source, the reverse of registration, which adds the source
    // and then links it.
    RetryingCommandSender sender(state, services.retry_pause);
    (void)sender.send(repeat(MasterCommand::UnregisterSourceTrack{id}));
    (void)sender.send(repeat(MasterCommand::RemoveSource{id}));
}

} // namespace korvanel::audio_commands
