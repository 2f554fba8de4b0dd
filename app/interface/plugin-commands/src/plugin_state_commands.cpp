#include "korvanel/plugin_commands/plugin_state_commands.hpp"

#include "korvanel/plugin_commands/running_engine.hpp"
#include "korvanel/plugin_runtime/plugin_runtime_operation.hpp"
#include "korvanel/plugin_runtime/plugin_target.hpp"

#include "daw/core/base64.hpp"
#include "daw/core/stable_hash.hpp"

#include <utility>

namespace korvanel::ui::plugin_commands {

namespace {

using daw::core::AudioSourceId;
using daw::engine::AudioEngine;
using daw::plugin_host::PluginControlTarget;
using daw::plugin_host::StateBytes;

// The steps before the request, under the caller's locks: a running engine,
// the expected identifier (the bundle only), the target.
std::expected<PluginControlTarget, std::string> state_target(const PluginStateServices& services,
                                                             const std::string& instance_id,
                                                             const daw::plugin_api::PluginIdentifier* expected) {
    const AudioSourceId source{daw::core::stable_hash_u64(instance_id)};
    if (auto running = require_running_engine(services.engine_state); !running) return std::unexpected(running.error());
    if (expected != nullptr) {
        if (auto same = plugin_runtime::validate_plugin_runtime_identifier(services.instance_map, source, instance_id,
                                                                           *expected);
            !same) {
            return std::unexpected(std::move(same.error()));
        }
    }
    return plugin_runtime::resolve_plugin_target(services.instance_map, source, instance_id);
}

// Queues `request(engine, target)` under the engine state lock alone, then
// waits for the reply with the operation locks still held.
template <typename Request>
auto queue_and_wait(const PluginStateServices& services, Request&& request) {
    auto completion = with_running_engine(services.engine_state, std::forward<Request>(request));
    using Reply = decltype(completion->wait_timeout(kPluginStateReplyWait));
    using Value = typename Reply::value_type;
    if (!completion) return std::expected<Value, std::string>(std::unexpect, completion.error().display());
    auto reply = completion->wait_timeout(kPluginStateReplyWait);
    if (!reply) return std::expected<Value, std::string>(std::unexpect, reply.error().display());
    return std::expected<Value, std::string>(std::move(*reply));
}

std::optional<std::string> controller_text(const std::optional<StateBytes>& state) {
    if (!state || state->empty()) return std::nullopt;
    return daw::core::base64_encode(*state);
}

} // namespace

void write_json(json::JsonWriter& writer, const PluginStateBundleResponse& response) {
    writer.begin_object();
    writer.field("stateBase64", response.state_base64);
    writer.field("controllerStateBase64", response.controller_state_base64);
    writer.end_object();
}

std::expected<std::string, std::string> plugin_instance_get_state(const PluginStateServices& services,
                                                                  const std::string& instance_id) {
    const auto operation = plugin_runtime::lock_plugin_runtime_operation(services.engine_state.lifecycle_lock(),
                                                                         services.instance_map, services.main_thread);
    const auto target = state_target(services, instance_id, nullptr);
    if (!target) return std::unexpected(target.error());
    auto state = queue_and_wait(services, [&](AudioEngine& engine) { return engine.get_plugin_state(*target); });
    if (!state) return std::unexpected(std::move(state.error()));
    return daw::core::base64_encode(*state);
}

std::expected<std::optional<std::string>, std::string> plugin_instance_get_controller_state(
    const PluginStateServices& services, const std::string& instance_id) {
    const auto operation = plugin_runtime::lock_plugin_runtime_operation(services.engine_state.lifecycle_lock(),
                                                                         services.instance_map, services.main_thread);
    const auto target = state_target(services, instance_id, nullptr);
    if (!target) return std::unexpected(target.error());
    auto state = queue_and_wait(
        services, [&](AudioEngine& engine) { return engine.get_plugin_controller_state(*target); });
    if (!state) return std::unexpected(std::move(state.error()));
    return controller_text(*state);
}

std::expected<PluginStateBundleResponse, std::string> plugin_instance_get_state_bundle(
    const PluginStateServices& services, const std::string& instance_id,
    const daw::plugin_api::PluginIdentifier& expected_identifier) {
    const auto operation = plugin_runtime::lock_plugin_runtime_operation(services.engine_state.lifecycle_lock(),
                                                                         services.instance_map, services.main_thread);
    const auto target = state_target(services, instance_id, &expected_identifier);
    if (!target) return std::unexpected(target.error());
    auto bundle = queue_and_wait(
        services, [&](AudioEngine& engine) { return engine.get_plugin_state_bundle(*target); });
    if (!bundle) return std::unexpected(std::move(bundle.error()));
    return PluginStateBundleResponse{daw::core::base64_encode(bundle->component_state),
                                     controller_text(bundle->controller_state)};
}

std::expected<void, std::string> plugin_instance_set_state(const PluginStateServices& services,
                                                           const std::string& instance_id,
                                                           const std::string& chunk_base64) {
    const auto operation = plugin_runtime::lock_plugin_runtime_operation(services.engine_state.lifecycle_lock(),
                                                                         services.instance_map, services.main_thread);
    const auto target = state_target(services, instance_id, nullptr);
    if (!target) return std::unexpected(target.error());
    auto chunk = daw::core::base64_decode(chunk_base64);
    if (!chunk) return std::unexpected("invalid base64 chunk: " + chunk.error());
    auto written = queue_and_wait(
        services, [&](AudioEngine& engine) { return engine.set_plugin_state(*target, std::move(*chunk)); });
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

} // namespace korvanel::ui::plugin_commands
