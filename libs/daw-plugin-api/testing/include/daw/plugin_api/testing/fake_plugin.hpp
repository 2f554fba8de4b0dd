/*
 * Stands in for a real plug-in so that chains and nodes can be tested without loading one.
 * `FakePluginOptions` fixes the behaviour at construction; afterwards each block is noted in the
 * probe and passed to the chosen process function. Component and controller bytes are simply kept
 * in memory and handed back. A test should fetch the probe before giving the instance away, as the
 * shared pointer stays valid afterwards.
 */
#pragma once
// Test double of a plug-in instance. Its processing is a plain function chosen
// by the test (pass-through, gain, fail, throw, or any other), and what it is
// asked to do is recorded in a shared `FakePluginProbe` the test keeps while the
// instance itself moves into a chain or node. Processing never allocates; the
// other calls may. One holder at a time, like a real instance.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daw/core/thread_name.hpp"
#include "daw/plugin_api/plugin_instance.hpp"

namespace daw::plugin_api::testing {

// What the test can see of an instance it no longer holds. Counters are atomic
// so another thread may read them while the instance processes.
struct FakePluginProbe {
    // Raised before the process function runs, so blocks that fail or throw are counted too.
    std::atomic<std::uint64_t> process_calls{0};
    std::atomic<std::uint64_t> flush_calls{0};
    std::atomic<std::uint64_t> destroy_calls{0};
    // This and the other `last_` values are stored one by one, so a reader on another thread may
    // see a mix of two blocks.
    std::atomic<std::uint32_t> last_frames{0};
    std::atomic<std::uint64_t> last_midi_input_count{0};
    std::atomic<std::uint64_t> last_sample_position{0};
    std::atomic<bool> last_had_musical_position{false};
    std::atomic<bool> last_playing{false};
    // Also serves as the instance's own activation state: activating and deactivating test and
    // change this flag.
    std::atomic<bool> active{false};
    std::atomic<std::uint32_t> activated_sample_rate{0}; // of the last activate call
    std::atomic<std::uint32_t> activated_max_frames{0};
    std::atomic<std::uint64_t> state_calls{0}; // get/set of component, controller or bundle state

    // The role of the thread that made the last state call.
    [[nodiscard]] std::string last_state_thread_role() const {
        // The text is copied under the lock, because a state call on another thread may be
        // replacing it.
        std::lock_guard lock(mutex);
        return state_thread_role;
    }
    // Guards `state_thread_role`, which unlike the counters cannot be atomic; mutable so that the
    // const reader can lock it.
    mutable std::mutex mutex;
    std::string state_thread_role;
};

// Thrown by `FakePlugin::throwing`. Holds nothing, so throwing it allocates
// nothing through operator new.
struct FakePluginFault {};

using FakeProcess = std::function<std::expected<void, PluginProcessError>(PluginProcessBlock&)>;

// The defaults describe a pass-through effect with no latency, parameters, controller or editor,
// whose state calls succeed without delay.
struct FakePluginOptions {
    // Also forms the identifier's path: "Fake" gives "/fake/Fake.vst3".
    std::string name = "Fake";
    std::uint32_t latency_samples = 0;
    std::vector<PluginParamMeta> params{};
    FakeProcess process{}; // empty: pass-through
    // Without one, reading controller state gives an empty optional, while setting it fails with
    // `StateFailed`.
    bool has_controller = false;
    // Only makes a view factory available; opening a view from it still fails with `ViewFailed`.
    bool has_editor = false;
    // State calls (get/set of component, controller or bundle) sleep this long
    // first, like a plug-in that serialises slowly, and fail with `state_error` when set.
    std::chrono::milliseconds state_delay{0};
    std::optional<PluginError> state_error{};
    // `flush_pending_state_changes` fails with this code when set.
    std::optional<std::int32_t> flush_error{};
};

// Both kinds of activation go through `set_active`, and processing is not tied to it: a block is
// accepted even while the instance is inactive.
class FakePlugin final : public PluginInstance {
public:
    using Options = FakePluginOptions;

    // Members are initialised in the order they are declared, so `params` has already moved into
    // `descriptor_` when the store takes its size from there. An empty process function is
    // replaced here, so `process_audio` can call it unchecked.
    explicit FakePlugin(Options options)
        : descriptor_{PluginInfo{PluginIdentifier::vst3("/fake/" + options.name + ".vst3", "FAKE"), options.name,
                                 "Fake Vendor", "1.0", "Fx", false, {}},
                      std::move(options.params), options.latency_samples},
          process_(options.process ? std::move(options.process) : pass_through()),
          has_controller_(options.has_controller),
          has_editor_(options.has_editor),
          state_delay_(options.state_delay),
          state_error_(std::move(options.state_error)),
          flush_error_(options.flush_error),
          store_(std::make_shared<PluginParamStore>(descriptor_.params.size())),
          gestures_(std::make_shared<ParamGestureQueue>()),
          probe_(std::make_shared<FakePluginProbe>()) {}

    [[nodiscard]] static std::unique_ptr<FakePlugin> make(Options options = {}) {
        return std::make_unique<FakePlugin>(std::move(options));
    }
    // Shares ownership of the record, so its counts can still be read after the instance is gone.
    [[nodiscard]] std::shared_ptr<FakePluginProbe> probe() const { return probe_; }

    // Processing behaviours. Failing and throwing ones first scribble over the
    // output, so a caller that used the output anyway would show it.
    [[nodiscard]] static FakeProcess pass_through() {
        // Without an audio input the output is left as the caller prepared it. The loop runs over
        // the output's length, so the input must hold at least as many samples.
        return [](PluginProcessBlock& block) -> std::expected<void, PluginProcessError> {
            const auto out = block.audio_output().samples();
            if (block.audio_input()) {
                const auto in = block.audio_input()->samples();
                for (std::size_t i = 0; i < out.size(); ++i) out[i] = in[i];
            }
            return {};
        };
    }
    // Multiplies each sample without clamping: a factor of 2 turns 0.75 into 1.5.
    [[nodiscard]] static FakeProcess gain(float factor) {
        return [factor](PluginProcessBlock& block) -> std::expected<void, PluginProcessError> {
            const auto out = block.audio_output().samples();
            if (block.audio_input()) {
                const auto in = block.audio_input()->samples();
                for (std::size_t i = 0; i < out.size(); ++i) out[i] = in[i] * factor;
            }
            return {};
        };
    }
    [[nodiscard]] static FakeProcess failing(std::int32_t code) {
        return [code](PluginProcessBlock& block) -> std::expected<void, PluginProcessError> {
            scribble(block);
            return std::unexpected(PluginProcessError{code});
        };
    }
    // The exception leaves through `process_audio`, so the caller needs a handler, as
    // `PluginEffectChain::process_slot` has.
    [[nodiscard]] static FakeProcess throwing() {
        return [](PluginProcessBlock& block) -> std::expected<void, PluginProcessError> {
            scribble(block);
            throw FakePluginFault{};
        };
    }

    [[nodiscard]] const PluginDescriptor& descriptor() const noexcept override { return descriptor_; }

    std::expected<void, PluginError> activate(std::uint32_t sample_rate, std::uint32_t max_frames) override {
        return set_active(sample_rate, max_frames);
    }
    std::expected<void, PluginError> activate_offline(std::uint32_t sample_rate, std::uint32_t max_frames) override {
        return set_active(sample_rate, max_frames);
    }
    std::expected<void, PluginError> deactivate() override {
        // The exchange tests and clears in one step, so a second deactivate in a row reports
        // `DeactivateFailed`. The recorded sample rate and frame limit stay as they were.
        if (!probe_->active.exchange(false)) {
            return std::unexpected(PluginError{PluginErrorKind::DeactivateFailed, "deactivate: not active"});
        }
        return {};
    }

    std::expected<void, PluginProcessError> process_audio(PluginProcessBlock& block) override {
        probe_->process_calls.fetch_add(1);
        probe_->last_frames.store(block.frames());
        probe_->last_midi_input_count.store(block.midi_input().size());
        probe_->last_sample_position.store(block.context().sample_position);
        probe_->last_had_musical_position.store(block.context().musical.has_value());
        probe_->last_playing.store(block.context().playing);
        return process_(block);
    }
    std::expected<void, PluginProcessError> flush_pending_state_changes() override {
        probe_->flush_calls.fetch_add(1);
        // The call has been counted by now, so the probe shows flushes that fail as well.
        if (flush_error_) return std::unexpected(PluginProcessError{*flush_error_});
        return {};
    }

    std::expected<StateBytes, PluginError> get_state() override {
        if (auto entered = enter_state_call(); !entered) return std::unexpected(entered.error());
        // Returns a copy, so the caller's bytes do not change with a later `set_state`.
        return component_state_;
    }
    std::expected<void, PluginError> set_state(std::span<const std::uint8_t> state) override {
        if (auto entered = enter_state_call(); !entered) return entered;
        component_state_.assign(state.begin(), state.end());
        return {};
    }
    std::expected<std::optional<StateBytes>, PluginError> get_controller_state() override {
        if (auto entered = enter_state_call(); !entered) return std::unexpected(entered.error());
        // Having no controller is not an error here, and the call has still been recorded as a
        // state call.
        if (!has_controller_) return std::optional<StateBytes>();
        return std::optional<StateBytes>(controller_state_);
    }
    std::expected<void, PluginError> set_controller_state(std::span<const std::uint8_t> state) override {
        if (!has_controller_) return std::unexpected(PluginError{PluginErrorKind::StateFailed, "set controller state: no controller"});
        controller_state_.assign(state.begin(), state.end());
        return {};
    }
    // Reads both stored states directly instead of calling the single getters, so a bundle counts
    // as one state call and sleeps once.
    std::expected<PluginStateBundle, PluginError> get_state_bundle() override {
        if (auto entered = enter_state_call(); !entered) return std::unexpected(entered.error());
        PluginStateBundle bundle{component_state_, std::nullopt};
        if (has_controller_) bundle.controller_state = controller_state_;
        return bundle;
    }
    // The component comes first, and its failure leaves the controller untouched. The reverse does
    // not hold: if the controller part is refused, the new component state stays in place.
    std::expected<void, PluginError> set_state_bundle(const PluginStateBundle& bundle) override {
        if (auto restored = set_state(bundle.component_state); !restored) return restored;
        if (bundle.controller_state) return set_controller_state(*bundle.controller_state);
        return {};
    }

    [[nodiscard]] std::shared_ptr<PluginParamStore> parameter_store() override { return store_; }
    [[nodiscard]] std::shared_ptr<ParamGestureQueue> gesture_queue() override { return gestures_; }

    // The second argument is ignored, so a value takes effect in the store at once. An id unknown
    // to the descriptor returns false without touching the store.
    bool set_parameter_normalized_at(std::uint32_t param_id, std::uint32_t, float value) noexcept override {
        const auto index = descriptor_.param_index(param_id);
        return index && store_->set(*index, value);
    }

    // Hands out a factory once; later calls, or an instance without an editor, give null.
    [[nodiscard]] std::unique_ptr<PluginViewFactory> detach_view_factory() override {
        if (!has_editor_ || view_factory_taken_) return nullptr;
        view_factory_taken_ = true;
        return std::make_unique<NoViewFactory>();
    }

    // Succeeds each time it is called, so a test can spot a double destroy by a count of 2.
    std::expected<void, PluginError> destroy() override {
        probe_->destroy_calls.fetch_add(1);
        return {};
    }

private:
    // A factory whose editor never opens, enough to test hand-out rules.
    class NoViewFactory final : public PluginViewFactory {
    public:
        std::expected<std::unique_ptr<PluginViewHandle>, PluginError> open_view(NativeViewParent) override {
            return std::unexpected(PluginError{PluginErrorKind::ViewFailed, "open view: fake editor"});
        }
    };

    // The value lies far outside the usual sample range of -1 to 1, so it stands out if it leaks
    // into a result.
    static void scribble(PluginProcessBlock& block) noexcept {
        for (float& s : block.audio_output().samples()) s = 12345.0f;
    }

    // Common entry of the state calls that use it. The call is recorded before the sleep, so a
    // test can see that it has begun while it is still running, and an error comes only after the
    // delay.
    std::expected<void, PluginError> enter_state_call() {
        probe_->state_calls.fetch_add(1);
        {
            // The inner scope releases the lock before the sleep; otherwise
            // `last_state_thread_role` would block for the whole delay.
            std::lock_guard lock(probe_->mutex);
            probe_->state_thread_role = core::current_thread_role();
        }
        if (state_delay_.count() > 0) std::this_thread::sleep_for(state_delay_);
        if (state_error_) return std::unexpected(*state_error_);
        return {};
    }

    // The arguments are recorded before the check, so a refused second activation still replaces
    // the values in the probe.
    std::expected<void, PluginError> set_active(std::uint32_t sample_rate, std::uint32_t max_frames) {
        probe_->activated_sample_rate.store(sample_rate);
        probe_->activated_max_frames.store(max_frames);
        // The flag stays true when activation is refused, so the instance remains active and one
        // deactivate is enough.
        if (probe_->active.exchange(true)) {
            return std::unexpected(PluginError{PluginErrorKind::ActivateFailed, "activate: already active"});
        }
        return {};
    }

    // Has to stay declared ahead of `store_`, whose initialiser reads the parameter count from it.
    PluginDescriptor descriptor_;
    FakeProcess process_;
    bool has_controller_;
    bool has_editor_;
    std::chrono::milliseconds state_delay_;
    std::optional<PluginError> state_error_;
    std::optional<std::int32_t> flush_error_;
    // Set on the first hand-out and not reset, so the factory stays single-use for the life of the
    // instance.
    bool view_factory_taken_ = false;
    StateBytes component_state_;
    StateBytes controller_state_;
    std::shared_ptr<PluginParamStore> store_;
    std::shared_ptr<ParamGestureQueue> gestures_;
    std::shared_ptr<FakePluginProbe> probe_;
};

} // namespace daw::plugin_api::testing
