#pragma once
// A plug-in host for tests: bundle paths the test offers instantiate fake
// plug-ins with the offered options, other paths fail as a missing bundle
// does ("NotFound"), and a path can be made to fail with any plug-in error.
// It counts its instantiations and keeps each instance's probe. Any thread.

#include "daw/plugin_api/plugin_host.hpp"
#include "daw/plugin_api/testing/fake_plugin.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace korvanel::ui::plugin_commands::testing {

using daw::plugin_api::testing::FakePlugin;
using daw::plugin_api::testing::FakePluginOptions;
using daw::plugin_api::testing::FakePluginProbe;

// The plug-in id text of a fake bundle, "/fake/<name>.vst3|FAKE".
inline std::string fake_plugin_id(const std::string& name) { return "/fake/" + name + ".vst3|FAKE"; }

// Processing of fake plug-ins whose order is audible: an instrument writing
// `value` into every sample, effects adding to or scaling what they get.
inline daw::plugin_api::testing::FakeProcess writes(float value) {
    return [value](daw::plugin_api::PluginProcessBlock& block) -> std::expected<void, daw::plugin_api::PluginProcessError> {
        for (float& sample : block.audio_output().samples()) sample = value;
        return {};
    };
}
inline daw::plugin_api::testing::FakeProcess adds(float value) {
    return [value](daw::plugin_api::PluginProcessBlock& block) -> std::expected<void, daw::plugin_api::PluginProcessError> {
        const auto out = block.audio_output().samples();
        if (block.audio_input()) {
            const auto in = block.audio_input()->samples();
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = in[i] + value;
        }
        return {};
    };
}

class FakePluginHost final : public daw::plugin_api::PluginHost {
public:
    void offer(const std::string& name, FakePluginOptions options) {
        options.name = name;
        offer_path(path_of(name), std::move(options));
    }
    // Any class of the bundle at `path`.
    void offer_path(const std::string& path, FakePluginOptions options) {
        std::lock_guard lock(mutex_);
        offered_[path] = std::move(options);
    }
    void fail(const std::string& name, daw::plugin_api::PluginError error) { fail_path(path_of(name), std::move(error)); }
    void fail_path(const std::string& path, daw::plugin_api::PluginError error) {
        std::lock_guard lock(mutex_);
        failing_[path] = std::move(error);
    }

    [[nodiscard]] std::size_t instantiations() const {
        std::lock_guard lock(mutex_);
        return instantiations_;
    }
    // The probes of the instances made so far, in order.
    [[nodiscard]] std::vector<std::shared_ptr<FakePluginProbe>> probes() const {
        std::lock_guard lock(mutex_);
        return probes_;
    }

    std::expected<std::vector<daw::plugin_api::PluginInfo>, daw::plugin_api::PluginError> scan(
        std::span<const std::filesystem::path>, const daw::plugin_api::ScanProgress&) override {
        return std::vector<daw::plugin_api::PluginInfo>{};
    }

    std::expected<std::unique_ptr<daw::plugin_api::PluginInstance>, daw::plugin_api::PluginError> instantiate(
        const daw::plugin_api::PluginIdentifier& identifier) override {
        std::lock_guard lock(mutex_);
        ++instantiations_;
        if (const auto failing = failing_.find(identifier.path); failing != failing_.end()) {
            return std::unexpected(failing->second);
        }
        const auto offered = offered_.find(identifier.path);
        if (offered == offered_.end()) {
            return std::unexpected(daw::plugin_api::PluginError{daw::plugin_api::PluginErrorKind::NotFound,
                                                                "no bundle at " + identifier.path});
        }
        auto plugin = FakePlugin::make(offered->second);
        probes_.push_back(plugin->probe());
        return std::unique_ptr<daw::plugin_api::PluginInstance>(std::move(plugin));
    }

private:
    static std::string path_of(const std::string& name) { return "/fake/" + name + ".vst3"; }

    mutable std::mutex mutex_;
    std::map<std::string, FakePluginOptions> offered_;
    std::map<std::string, daw::plugin_api::PluginError> failing_;
    std::size_t instantiations_ = 0;
    std::vector<std::shared_ptr<FakePluginProbe>> probes_;
};

} // namespace korvanel::ui::plugin_commands::testing
