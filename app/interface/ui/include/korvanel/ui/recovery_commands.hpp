#pragma once
// Crash-recovery commands, synchronous on the command thread, over
// `korvanel::recovery` sessions: "begin_recovery_session" {projectId,
// inventory?} with the registered session table ("state") answers
// {"sessionId", "load", "brokenPlugins"}; "commit_recovery" {sessionId,
// targetPath?} and "abort_recovery" {sessionId, discardAutosaveToo} end a
// session (null, or "session {} not found"); "confirm_recovery_completed"
// {projectId} deletes the project's autosaves. The autosaves are those of
// `autosave_dir`; events go out through the application handle, a failed emit
// ignored. The engine and the plug-in host are the registered
// `RecoveryEngine` and `RecoveryPluginHost` views; until the audio engine and
// the shared plug-in host register theirs, no engine runs (48000 Hz, 512
// frames, no gain or clock change) and plug-ins are tried in the registered
// `Vst3Host`.

#include "korvanel/ui/command_context.hpp"

#include "korvanel/recovery/recovery_services.hpp"

#include <memory>

namespace korvanel::ui {

class NoRecoveryEngine final : public recovery::RecoveryEngine {
public:
    std::optional<recovery::EngineDeviceConfig> device_config() override { return std::nullopt; }
    std::optional<float> master_gain() override { return std::nullopt; }
    void set_master_gain(float) override {}
    std::optional<recovery::AudioClockState> clock_state() override { return std::nullopt; }
    void set_clock_state(recovery::AudioClockState) override {}
};

class SharedRecoveryPluginHost final : public recovery::RecoveryPluginHost {
public:
    explicit SharedRecoveryPluginHost(std::shared_ptr<daw::plugin_api::PluginHost> host) : host_(std::move(host)) {}
    std::expected<std::shared_ptr<daw::plugin_api::PluginHost>, std::string> shared_host() override { return host_; }

private:
    std::shared_ptr<daw::plugin_api::PluginHost> host_;
};

// The registered engine view, else one for no running engine.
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
