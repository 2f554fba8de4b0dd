#pragma once
// The engine worker ("daw-engine") as the plug-in instance and track teardown
// commands use it: its command channel, the delay table
// (`DelayCompensationCommandSink`), and for ARA bridges the engine's transport
// request sink and the current process timeline. `EngineWorkerPort` binds the
// application's `Engine`. Every call returns at once (the channel is
// unbounded); failures are the worker's texts ("engine not started", "sending
// on a closed channel"). Any thread.

#include "korvanel/engine_worker/engine.hpp"
#include "korvanel/plugin_runtime/delay_compensation_sync.hpp"

#include "daw/plugin_api/plugin_transport_request.hpp"
#include "daw/transport/process_timeline.hpp"

#include <expected>
#include <memory>
#include <string>

namespace korvanel::engine_worker {

class PluginEngineWorker : public plugin_runtime::DelayCompensationCommandSink {
public:
    virtual std::expected<void, std::string> send(Command command) = 0;
    [[nodiscard]] virtual std::expected<std::shared_ptr<daw::plugin_api::PluginTransportRequestSink>, std::string>
    plugin_transport_request_sink() = 0;
    [[nodiscard]] virtual std::shared_ptr<const daw::transport::ProcessTimeline> current_process_timeline() const = 0;

    // Sent as `Command::InstallDelayCompensation`.
    std::expected<void, std::string> install_delay_compensation(daw::scheduler::SourceDelayMap table) final {
        return send(Command::InstallDelayCompensation{std::move(table.delays)});
    }
};

class EngineWorkerPort final : public PluginEngineWorker {
public:
    explicit EngineWorkerPort(Engine& engine) noexcept : engine_(&engine) {}

    std::expected<void, std::string> send(Command command) override { return engine_->send(std::move(command)); }
    [[nodiscard]] std::expected<std::shared_ptr<daw::plugin_api::PluginTransportRequestSink>, std::string>
    plugin_transport_request_sink() override {
        return engine_->plugin_transport_request_sink();
    }
    [[nodiscard]] std::shared_ptr<const daw::transport::ProcessTimeline> current_process_timeline() const override {
        return engine_->current_process_timeline();
    }

private:
    Engine* engine_;
};

} // namespace korvanel::engine_worker
