#pragma once
// Crash-recovery commands, synchronous on the command thread, over
// `korvanel::recovery` sessions: "begin_recovery_session" {projectId,
// inventory?} with the registered session table ("state") answers
// {"sessionId", "load", "brokenPlugins"}; "commit_recovery" {sessionId,
// targetPath?} and "abort_recovery" {sessionId, discardAutosaveToo} end a
// session (null, or "session {} not found"), answering once the registered
// engine worker, if one runs, has stopped the transport as the session's end
// stopped the engine's clock; "confirm_recovery_completed" {projectId}
// deletes the project's autosaves. The autosaves are those of
// `autosave_dir`; events go out through the application handle, a failed emit
// ignored. The engine is the registered `RecoveryEngine`, else the audio
// engine of the registered `AudioEngineState` (without one running: 48000 Hz,
// 512 frames, no gain or clock change); the plug-in host is the registered
// `RecoveryPluginHost`, else plug-ins are tried in the registered `Vst3Host`.

#include "korvanel/ui/command_context.hpp"

#include "korvanel/recovery/recovery_services.hpp"

#include <memory>

namespace korvanel::ui {

class SharedRecoveryPluginHost final : public recovery::RecoveryPluginHost {
public:
    explicit SharedRecoveryPluginHost(std::shared_ptr<daw::plugin_api::PluginHost> host) : host_(std::move(host)) {}
    std::expected<std::shared_ptr<daw::plugin_api::PluginHost>, std::string> shared_host() override { return host_; }

private:
    std::shared_ptr<daw::plugin_api::PluginHost> host_;
};

// The registered engine view, else one over the registered audio engine
// state, else one over a state in which no engine runs.
[[nodiscard]] std::shared_ptr<recovery::RecoveryEngine> recovery_engine(const shell::AppHandle& app);
// The registered host view, else one over the registered `Vst3Host`, else
// null.
[[nodiscard]] std::shared_ptr<recovery::RecoveryPluginHost> recovery_plugin_host(const shell::AppHandle& app);

namespace commands {

void begin_recovery_session(CommandContext& call);
void commit_recovery(CommandContext& call);
void abort_recovery(CommandContext& call);
void confirm_recovery_completed(CommandContext& call);

} // namespace commands
} // namespace korvanel::ui
