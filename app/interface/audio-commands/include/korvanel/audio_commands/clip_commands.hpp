#pragma once
// The bodies of "register_audio_clip", "update_audio_clip_shape",
// "update_audio_clip_placement" and "unregister_audio_clip". Each runs on the
// serial command thread, where it takes its clip's ticket, captures the
// engine's project runtime generation and start counter and hands its job to
// the executor; the caller then answers null. Jobs run in arrival order per
// clip. A job whose engine was started again or whose project runtime was
// torn down since its command arrived does nothing and reports nothing.
// Registration decodes and builds the player before it takes the engine
// lifecycle lock; a ring that stays full is retried for 100 ms, and a
// registration that still cannot complete takes back what it sent and leaves
// no registry entry, except that a refused first send keeps the clip's earlier
// registration as it was. Only registration reports a failure: the line
// "[audio] register_audio_clip failed ({}): {}" and "audio:clip-register-error",
// except a send to a return bus or a folder bus above 15, refused at once
// ("return bus index out of range: {}", "folder bus index out of range: {}")
// with nothing queued.

#include <expected>
#include <memory>
#include <string>

#include "daw/engine/meter_registry.hpp"
#include "korvanel/audio_clip/clip_player_factory.hpp"
#include "korvanel/audio_clip/clip_register_queue.hpp"
#include "korvanel/audio_commands/clip_command_inputs.hpp"
#include "korvanel/audio_commands/clip_register_error.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_engine/retrying_command_sender.hpp"
#include "korvanel/audio_files/pcm_cache.hpp"
#include "korvanel/shell/app_folders.hpp"

namespace korvanel::audio_commands {

// What every clip command uses; the jobs keep copies of the shared handles.
struct ClipCommandServices {
    std::shared_ptr<audio_engine::AudioEngineState> state;
    std::shared_ptr<audio_clip::ClipJobExecutor> executor;
    audio_clip::ClipRegisterQueues* queues = &audio_clip::ClipRegisterQueues::process_wide();
    // Between two sends into a full command ring.
    audio_engine::RetryPause retry_pause = audio_engine::RetryingCommandSender::sleeping_pause();
};

// What registration uses besides.
struct ClipRegisterServices {
    ClipCommandServices commands;
    std::shared_ptr<daw::engine::MeterRegistry> meters;
    shell::AppFolders folders; // for the application and factory audio folders
    std::shared_ptr<ClipEventSink> events;
    audio_files::PcmCache* cache = &audio_files::PcmCache::process_wide();
    audio_clip::clip_player_factory::TimeStretcherFactory stretchers =
        audio_clip::clip_player_factory::rubber_band_stretchers();
};

std::expected<void, std::string> register_audio_clip(RegisterAudioClipInput input,
                                                     const ClipRegisterServices& services);
void update_audio_clip_shape(UpdateAudioClipShapeInput input, const ClipCommandServices& services);
void update_audio_clip_placement(UpdateAudioClipPlacementInput input, const ClipCommandServices& services);
void unregister_audio_clip(std::string clip_id, const ClipCommandServices& services);

} // namespace korvanel::audio_commands
