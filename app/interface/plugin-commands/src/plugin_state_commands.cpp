/*
 * Reads and writes the state of a plug-in instance in the running engine, carried as base64 text.
 * Each command takes the operation lock, resolves the instance id to a target, queues a request on
 * the engine and waits for its reply, all under that one lock. The steps before the request and
 * the request with its retries are shared helpers; the commands differ in the engine call they
 * pass in and in how they turn bytes into text. A failure at any step comes back as an error text.
 */
#include "korvanel/plugin_commands/plugin_state_commands.hpp"

#include "korvanel/plugin_commands/running_engine.hpp"
#include "korvanel/plugin_runtime/plugin_runtime_operation.hpp"
#include "korvanel/plugin_runtime/plugin_target.hpp"

#include "daw/core/base64.hpp"
#include "daw/core/stable_hash.hpp"
#include "daw/plugin_host/plugin_control_protocol.hpp"

#include <chrono>
#include <thread>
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
    // The engine is checked first, so without a running one the caller gets that error even if the
    // instance id is unknown as well.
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

// Right after a creation or an install the engine may have queued a MIDI epoch
// the audio thread has not taken yet: the audio thread then refuses to lend the
// instance for the old one, which changes nothing, and all a caller could do is
// ask again. So the body asks again, a few times, a little later each time.
constexpr int kRevisionTries = 4;
// The pause is multiplied by the number of the attempt. With four tries the waits are 10, 20 and
// 30 ms, so the pauses add at most 60 ms before the last refusal is returned.
constexpr std::chrono::milliseconds kRevisionRetryPause{10};

// This is the one error worth asking again for; queue_and_wait returns any other at once.
bool revision_changed(const daw::audio_api::AudioError& error) {
    return error == daw::plugin_host::callback_error(daw::plugin_host::PluginControlErrorCode::RevisionChanged);
}

// Queues `request(engine, target)` under the engine state lock alone, then
// waits for the reply with the operation locks still held. `request` may be
// called again (after a refusal for a changed revision), so it must not use
// up what it sends.
template <typename Request>
auto queue_and_wait(const PluginStateServices& services, const Request& request) {
    using Completion = decltype(with_running_engine(services.engine_state, request));
    using Reply = decltype(std::declval<Completion&>()->wait_timeout(kPluginStateReplyWait));
    using Value = typename Reply::value_type;
    // There is no end condition because every way out is a return: a reply, another error, or the
    // refusal of the last try. Attempts count from 1, so the comparison with kRevisionTries allows
    // exactly that many requests.
    for (int attempt = 1;; ++attempt) {
        // Each round queues a new request with its own completion. A failure to queue is final and
        // is not tried again.
        auto completion = with_running_engine(services.engine_state, request);
        if (!completion) return std::expected<Value, std::string>(std::unexpect, completion.error().display());
        auto reply = completion->wait_timeout(kPluginStateReplyWait);
        if (reply) return std::expected<Value, std::string>(std::move(*reply));
        if (!revision_changed(reply.error()) || attempt == kRevisionTries) {
            return std::expected<Value, std::string>(std::unexpect, reply.error().display());
        }
        // The caller's operation lock stays held during the sleep, which is why the target
        // resolved before the loop can be used again for the next try.
        std::this_thread::sleep_for(kRevisionRetryPause * attempt);
    }
}

// A missing state and an empty one both become nullopt, so a text returned from here is never
// empty. Three bytes, for example, give four characters, and zero bytes give no text at all.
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
    // Nothing below names this variable, but it must live until the function returns: it keeps the
    // target valid to use while the request is queued and the reply awaited.
    const auto operation = plugin_runtime::lock_plugin_runtime_operation(services.engine_state.lifecycle_lock(),
                                                                         services.instance_map, services.main_thread);
    const auto target = state_target(services, instance_id, nullptr);
    if (!target) return std::unexpected(target.error());
    auto state = queue_and_wait(services, [&](AudioEngine& engine) { return engine.get_plugin_state(*target); });
    if (!state) return std::unexpected(std::move(state.error()));
    // Unlike the controller state, an empty component state is a normal result here and gives an
    // empty string.
    return daw::core::base64_encode(*state);
}

// The result has two layers: an error means the state could not be read, while a success holding
// nullopt means the plug-in gave no controller state.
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
    // The identifier is compared before anything is queued, so if the instance is not the expected
    // plug-in the caller gets an error and not the state of a different one.
    const auto target = state_target(services, instance_id, &expected_identifier);
    if (!target) return std::unexpected(target.error());
    // Both parts come from one request. Calling the two single getters instead would release the
    // operation lock between them, and the state could change in that gap.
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
    // Decoding comes before the request, so malformed text never reaches the engine. It comes
    // after the target lookup, so an unknown instance is reported ahead of a bad chunk.
    auto chunk = daw::core::base64_decode(chunk_base64);
    if (!chunk) return std::unexpected("invalid base64 chunk: " + chunk.error());
    // The chunk is passed without being moved because the lambda may run again after a refusal; a
    // moved-from chunk would make the next try send the wrong bytes.
    auto written =
        queue_and_wait(services, [&](AudioEngine& engine) { return engine.set_plugin_state(*target, *chunk); });
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

} // namespace korvanel::ui::plugin_commands
