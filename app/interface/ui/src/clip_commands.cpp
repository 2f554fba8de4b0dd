/*
 * Connects the clip commands to audio_commands, assembling for each call the services they need
 * from the app handle. Registration, removal, placement and shape changes get the shared engine
 * state and an executor over the app's task pool; registration adds meters, folders and an event
 * sink. Peak analysis, transient detection and reversal instead run whole on the task pool through
 * analyse_on_pool, and get the engine state as const with only the folders as services.
 */
#include "korvanel/ui/clip_commands.hpp"

#include "app_folders_of.hpp"

#include "korvanel/audio_clip/clip_job_executor.hpp"
#include "korvanel/audio_commands/clip_analysis_commands.hpp"
#include "korvanel/audio_commands/clip_commands.hpp"

#include "daw/engine/meter_registry.hpp"

#include <memory>
#include <string>
#include <utility>

namespace korvanel::ui::commands {
namespace {

using audio_engine::AudioEngineState;

constexpr auto clip_engine_state = args::state<AudioEngineState>("audio_engine_state");

// Failed registrations go to every subscriber of the application's events;
// an event nobody takes is dropped.
class AppClipEvents final : public audio_commands::ClipEventSink {
public:
    explicit AppClipEvents(shell::AppHandle app) : app_(std::move(app)) {}
    // The cast drops the result of emit on purpose: this override returns void, so the caller
    // cannot hear of a failed delivery.
    void emit(std::string_view name, std::string_view payload_json) override { (void)app_.emit(name, payload_json); }

private:
    // Held by value, so the sink does not depend on the handle of the command that created it.
    shell::AppHandle app_;
};

// The registered engine state (taken by the adapter, so it is there) with
// the pool as the clip jobs' executor.
audio_commands::ClipCommandServices clip_services(const shell::AppHandle& app) {
    audio_commands::ClipCommandServices services;
    services.state = app.shared_state<AudioEngineState>();
    services.executor = std::make_shared<audio_clip::TaskPoolClipJobExecutor>(app.tasks());
    return services;
}

audio_commands::ClipAnalysisServices analysis_services(const shell::AppHandle& app) {
    audio_commands::ClipAnalysisServices services;
    services.folders = app_folders_of(app);
    return services;
}

// The body of an analysis command, on the task pool.
template <typename Input, typename Body>
void analyse_on_pool(CommandContext& call, Body body) {
    // The engine state is taken together with the input, while the analysis services are built
    // inside the task, on the pool thread.
    call.take(args::required<Input>("input"), clip_engine_state, args::app)
        .answer_on_pool([body](const Input& input, const AudioEngineState& state, const shell::AppHandle& app) {
            return body(input, state, analysis_services(app));
        });
}

} // namespace

void register_audio_clip(CommandContext& call) {
    // The engine state and the meter registry are listed although the body leaves both references
    // unused: taking them ensures they are registered before the body fetches them again through
    // shared_state.
    call.take(args::required<audio_commands::RegisterAudioClipInput>("input"), clip_engine_state,
              args::state<daw::engine::MeterRegistry>("meter_registry"), args::app)
        .answer([](audio_commands::RegisterAudioClipInput input, AudioEngineState&, daw::engine::MeterRegistry&,
                   const shell::AppHandle& app) {
            audio_commands::ClipRegisterServices services;
            services.commands = clip_services(app);
            services.meters = app.shared_state<daw::engine::MeterRegistry>();
            services.folders = app_folders_of(app);
            // Shared ownership lets the services keep the sink after this lambda returns.
            services.events = std::make_shared<AppClipEvents>(app);
            return audio_commands::register_audio_clip(std::move(input), services);
        });
}

void unregister_audio_clip(CommandContext& call) {
    call.take(args::required<std::string>("clipId"), clip_engine_state, args::app)
        .answer([](std::string clip_id, AudioEngineState&, const shell::AppHandle& app) {
            // Nothing is returned, so the answer carries no outcome of the removal. The same holds
            // for the placement and shape updates below.
            audio_commands::unregister_audio_clip(std::move(clip_id), clip_services(app));
        });
}

void update_audio_clip_placement(CommandContext& call) {
    call.take(args::required<audio_commands::UpdateAudioClipPlacementInput>("input"), clip_engine_state, args::app)
        .answer([](audio_commands::UpdateAudioClipPlacementInput input, AudioEngineState&,
                   const shell::AppHandle& app) {
            audio_commands::update_audio_clip_placement(std::move(input), clip_services(app));
        });
}

void update_audio_clip_shape(CommandContext& call) {
    call.take(args::required<audio_commands::UpdateAudioClipShapeInput>("input"), clip_engine_state, args::app)
        .answer([](audio_commands::UpdateAudioClipShapeInput input, AudioEngineState&, const shell::AppHandle& app) {
            audio_commands::update_audio_clip_shape(std::move(input), clip_services(app));
        });
}

void analyze_audio_clip_peak(CommandContext& call) {
    // The input type is named explicitly because the lambda's generic parameters give the template
    // nothing to deduce it from.
    analyse_on_pool<audio_commands::AnalyzeClipPeakInput>(
        call, [](const auto& input, const AudioEngineState& state, const auto& services) {
            return audio_commands::analyze_audio_clip_peak(input, state, services);
        });
}

void detect_audio_clip_transients(CommandContext& call) {
    analyse_on_pool<audio_commands::DetectTransientsInput>(
        call, [](const auto& input, const AudioEngineState& state, const auto& services) {
            return audio_commands::detect_audio_clip_transients(input, state, services);
        });
}

void reverse_audio_clip(CommandContext& call) {
    analyse_on_pool<audio_commands::ReverseAudioClipInput>(
        call, [](const auto& input, const AudioEngineState& state, const auto& services) {
            return audio_commands::reverse_audio_clip(input, state, services);
        });
}

} // namespace korvanel::ui::commands
