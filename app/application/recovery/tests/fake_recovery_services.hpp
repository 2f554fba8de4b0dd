/*
 * Lets a test script the surroundings of a recovery session and read back what happened to them.
 * FakeHostSource hands out one shared FakeHost, which looks up a slot's path in its tables and
 * builds a ScriptedPlugin or returns an error. Each plug-in writes its activations and its
 * lifetime back into that host through references, so the host has to outlive its instances.
 * Nothing here is locked, so a test must use these objects from one thread.
 */
#pragma once
// Test doubles of what a recovery session talks to: an engine that records the
// gains and clock states it is given, a plug-in host whose bundles each behave
// as the test scripts them, an event sink that records events, and a host
// source that can fail.

#include "korvanel/recovery/recovery_services.hpp"

#include "daw/plugin_api/testing/fake_plugin.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvanel::recovery::testing {

using daw::plugin_api::PluginError;
using daw::plugin_api::PluginErrorKind;
using daw::plugin_api::PluginIdentifier;
using daw::plugin_api::PluginInstance;
using daw::plugin_api::testing::FakePlugin;

class FakeEngine final : public RecoveryEngine {
public:
    // When false, the getters return nullopt and the setters do nothing, which is how a session
    // sees that there is no engine.
    bool running = true;
    EngineDeviceConfig config{44100, 256};
    // Neither zero nor full gain, so a restored value can be told from silence.
    float gain = 0.7F;
    AudioClockState clock = AudioClockState::Playing;
    // Gains in the order they were set, repeats included; silence followed by restoration reads
    // 0.0, 0.7.
    std::vector<float> gains_sent;

    std::optional<EngineDeviceConfig> device_config() override { return running ? std::optional(config) : std::nullopt; }
    std::optional<float> master_gain() override { return running ? std::optional(gain) : std::nullopt; }
    void set_master_gain(float linear) override {
        // A gain sent while not running is dropped and leaves no record.
        if (!running) return;
        gain = linear;
        gains_sent.push_back(linear);
    }
    std::optional<AudioClockState> clock_state() override { return running ? std::optional(clock) : std::nullopt; }
    void set_clock_state(AudioClockState state) override {
        if (running) clock = state;
    }
};

struct Activation {
    std::uint32_t sample_rate = 0;
    std::uint32_t block_size = 0;
};

// A fake instance whose activation can fail and is recorded.
class ScriptedPlugin final : public PluginInstance {
public:
    // The last two arguments belong to the host and are kept by reference, so what is recorded
    // stays readable after the instance is gone.
    ScriptedPlugin(bool fail_activate, bool has_controller, std::vector<Activation>& activations, int& alive)
        : inner_(FakePlugin::make({.has_controller = has_controller})), fail_activate_(fail_activate),
          activations_(activations), alive_(alive) {
        // Paired with the decrement in the destructor: a count other than zero after a probe means
        // an instance was not destroyed.
        ++alive_;
    }
    ~ScriptedPlugin() override { --alive_; }

    const daw::plugin_api::PluginDescriptor& descriptor() const noexcept override { return inner_->descriptor(); }
    std::expected<void, PluginError> activate(std::uint32_t rate, std::uint32_t frames) override {
        // Recorded before the scripted failure, so a refused activation shows up in the list too.
        activations_.push_back({rate, frames});
        if (fail_activate_) return std::unexpected(PluginError{PluginErrorKind::ActivateFailed, "setActive refused"});
        return inner_->activate(rate, frames);
    }
    // Neither recorded nor made to fail; the script covers activate only.
    std::expected<void, PluginError> activate_offline(std::uint32_t rate, std::uint32_t frames) override {
        return inner_->activate_offline(rate, frames);
    }
    std::expected<void, PluginError> deactivate() override { return inner_->deactivate(); }
    std::expected<void, daw::plugin_api::PluginProcessError> process_audio(daw::plugin_api::PluginProcessBlock& block) override {
        return inner_->process_audio(block);
    }
    std::expected<void, daw::plugin_api::PluginProcessError> flush_pending_state_changes() override {
        return inner_->flush_pending_state_changes();
    }
    std::expected<daw::plugin_api::StateBytes, PluginError> get_state() override { return inner_->get_state(); }
    std::expected<void, PluginError> set_state(std::span<const std::uint8_t> state) override { return inner_->set_state(state); }
    std::expected<std::optional<daw::plugin_api::StateBytes>, PluginError> get_controller_state() override {
        return inner_->get_controller_state();
    }
    std::expected<void, PluginError> set_controller_state(std::span<const std::uint8_t> state) override {
        return inner_->set_controller_state(state);
    }
    std::expected<daw::plugin_api::PluginStateBundle, PluginError> get_state_bundle() override {
        return inner_->get_state_bundle();
    }
    // The session test relies on an inner plug-in made without a controller refusing a bundle that
    // carries controller state.
    std::expected<void, PluginError> set_state_bundle(const daw::plugin_api::PluginStateBundle& bundle) override {
        return inner_->set_state_bundle(bundle);
    }
    std::shared_ptr<daw::plugin_api::PluginParamStore> parameter_store() override { return inner_->parameter_store(); }
    std::shared_ptr<daw::plugin_api::ParamGestureQueue> gesture_queue() override { return inner_->gesture_queue(); }
    bool set_parameter_normalized_at(std::uint32_t id, std::uint32_t offset, float value) noexcept override {
        return inner_->set_parameter_normalized_at(id, offset, value);
    }
    std::unique_ptr<daw::plugin_api::PluginViewFactory> detach_view_factory() override {
        return inner_->detach_view_factory();
    }
    std::expected<void, PluginError> destroy() override { return inner_->destroy(); }

private:
    std::unique_ptr<FakePlugin> inner_;
    bool fail_activate_;
    std::vector<Activation>& activations_;
    int& alive_;
};

// NoController and FailsActivation still give an instance, which goes wrong later, at state
// restore or at activation. Refused gives none and needs an entry for the same path in refusals.
enum class Bundle { Healthy, NoController, FailsActivation, Refused };

class FakeHost final : public daw::plugin_api::PluginHost {
public:
    // Bundles not listed here are missing.
    std::map<std::string, Bundle> bundles;
    std::map<std::string, PluginError> refusals;
    // Shared by the instances this host makes, in the order they were activated.
    std::vector<Activation> activations;
    int alive = 0;

    std::expected<std::vector<daw::plugin_api::PluginInfo>, PluginError> scan(
        std::span<const std::filesystem::path>, const daw::plugin_api::ScanProgress&) override {
        return std::vector<daw::plugin_api::PluginInfo>{};
    }
    // Matches the path as an exact string and ignores the class id, so a path with a trailing
    // slash is a different key from the same path without one.
    std::expected<std::unique_ptr<PluginInstance>, PluginError> instantiate(const PluginIdentifier& identifier) override {
        const auto found = bundles.find(identifier.path);
        if (found == bundles.end()) {
            std::string message = "no bundle at ";
            message += identifier.path;
            return std::unexpected(PluginError{PluginErrorKind::NotFound, std::move(message)});
        }
        // at() throws std::out_of_range when a path is marked Refused but has no error listed.
        if (found->second == Bundle::Refused) return std::unexpected(refusals.at(identifier.path));
        // Healthy becomes (false, true), NoController (false, false) and FailsActivation (true,
        // true) for the failure and controller flags.
        return std::make_unique<ScriptedPlugin>(found->second == Bundle::FailsActivation,
                                                found->second != Bundle::NoController, activations, alive);
    }
};

class FakeHostSource final : public RecoveryPluginHost {
public:
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    // When set, shared_host fails with this text and the host is not handed out.
    std::optional<std::string> failure;

    std::expected<std::shared_ptr<daw::plugin_api::PluginHost>, std::string> shared_host() override {
        if (failure) return std::unexpected(*failure);
        return host;
    }
};

class RecordingEvents final : public RecoveryEventSink {
public:
    std::vector<std::pair<std::string, std::string>> events;
    void emit_event(std::string_view name, std::string payload) override { events.emplace_back(name, std::move(payload)); }
};

} // namespace korvanel::recovery::testing
