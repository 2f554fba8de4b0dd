#pragma once
// The VST3 back end of the plug-in host. Copies share the process-wide module
// cache and one write-once executor slot: the application installs its
// executor once; a host-level main-thread job on an empty slot installs the
// standalone one instead. Any thread; main-thread jobs wait at most the host's
// wait (30 s unless a test sets another). With an installed executor, instances
// are built on the main thread and handed out owned by it; without one they
// are built on the caller's thread and handed out plain. ARA bridges
// (`instantiate_ara_bridge_with_archive`) always do their VST3 and ARA work on
// the main thread, also at the application's exit (`release_at_exit`).

#include "daw/plugin_vst3/executor_slot.hpp"
#include "daw/plugin_vst3/exit_main_thread.hpp"
#include "daw/plugin_vst3/main_thread_call.hpp"
#include "daw/plugin_vst3/module_cache.hpp"
#include "daw/plugin_vst3/standalone_main_thread_executor.hpp"
#include "daw/plugin_vst3/vst3_instance.hpp"

#include "daw/audio_api/audio_error.hpp"

#include "daw/plugin_api/plugin_error.hpp"
#include "daw/plugin_api/plugin_host.hpp"
#include "daw/plugin_api/plugin_identifier.hpp"
#include "daw/plugin_api/plugin_info.hpp"
#include "daw/plugin_api/plugin_instance.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace daw::transport {
class ProcessTimeline;
}

namespace daw::plugin_api {
class PluginTransportRequestSink;
}

namespace daw::plugin_vst3 {

class AraArchive;
class AraMainThreadSessionToken;
struct AraBridgeDocumentSpec;
struct AraVst3BridgeInstantiation;

class Vst3Host final : public plugin_api::PluginHost {
public:
    Vst3Host() : Vst3Host(kVst3MainThreadWait) {}
    explicit Vst3Host(std::chrono::nanoseconds main_thread_wait)
        : module_cache_(process_module_cache()),
          executor_slot_(std::make_shared<ExecutorSlot>()),
          exit_(std::make_shared<ExitMainThread>()),
          main_thread_wait_(main_thread_wait) {}

    // Fills the empty slot; "VST3 main-thread executor is already installed"
    // when it is filled (the given executor is dropped, the first stays).
    std::expected<void, std::string> install_main_thread_executor(std::shared_ptr<Vst3MainThreadExecutor> executor);

    // The executor in the slot, or null while none is installed.
    [[nodiscard]] std::shared_ptr<Vst3MainThreadExecutor> main_thread_executor() const {
        return executor_slot_->get();
    }

    // Runs `job` on the main thread, inline when already there, and hands its
    // result back; fills an empty slot with the standalone executor first
    // (inside `release_at_exit`, the exit's service runs it instead). A
    // refused dispatch or no reply in time is an `Other` error.
    template <class Job>
    std::expected<MainThreadJobResult<Job>, plugin_api::PluginError> run_on_main_thread_sync(Job job) const {
        auto executor = exit_->serving_executor();
        if (!executor) {
            executor = executor_slot_->get_or_fill([] { return StandaloneVst3MainThreadExecutor::process_lifetime(); });
        }
        return detail::run_on(*executor, std::move(job), main_thread_wait_, host_main_thread_error);
    }

    // The application's exit on the main thread, once the installed executor
    // takes no more jobs: runs `release`, which drops what still holds ARA
    // bridges, and serves the main-thread parts of their teardowns until every
    // bridge coordinator of this host has ended or `deadline` has passed
    // (daw/plugin_vst3/exit_main_thread.hpp). Whether they all ended.
    bool release_at_exit(std::move_only_function<void()> release, std::chrono::steady_clock::time_point deadline) const {
        return exit_->serve(std::move(release), deadline);
    }
    // Shared by the copies of this host; the bridge coordinators count themselves in it.
    [[nodiscard]] const std::shared_ptr<ExitMainThread>& exit_main_thread() const noexcept { return exit_; }

    // Lists the bundles under each root in order and describes their classes,
    // reporting progress before each bundle and once at the end. Bundles that
    // fail to load are left out; the scan itself never fails.
    [[nodiscard]] std::expected<std::vector<plugin_api::PluginInfo>, plugin_api::PluginError> scan(
        std::span<const std::filesystem::path> roots, const plugin_api::ScanProgress& progress) override;

    // A live instance of the identified class: a `MainThreadOwnedVst3PluginInstance`
    // with an installed executor, else the plain `Vst3PluginInstance`.
    [[nodiscard]] std::expected<std::unique_ptr<plugin_api::PluginInstance>, plugin_api::PluginError> instantiate(
        const plugin_api::PluginIdentifier& identifier) override;

    // Builds the instance on the calling thread, holding the module's operation
    // lock throughout. Failures are I/O errors naming the failed step.
    [[nodiscard]] std::expected<std::unique_ptr<Vst3PluginInstance>, audio_api::AudioError> instantiate_impl(
        const plugin_api::PluginIdentifier& identifier) const;

    // The plug-in error kind an instantiation failure is reported with, chosen
    // from its text.
    [[nodiscard]] static plugin_api::PluginError map_instantiate_error(const audio_api::AudioError& error);

    // Deactivates and destroys the instance on the main thread, filling an
    // empty executor slot with the standalone executor first. When the main
    // thread refuses or does not answer in time the instance is quarantined.
    std::expected<void, plugin_api::PluginError> destroy_instance_on_main_thread(
        std::unique_ptr<Vst3PluginInstance> instance) const;

    // The plug-in as an ARA bridge (daw/plugin_vst3/ara_bridge/instantiation.hpp):
    // a companion instance bound to a private one-clip ARA document built
    // from `spec`, `archive` restored into it, `timeline` its first musical
    // context, and a coordinator thread that sends the plug-in's playback
    // requests to `transport_sink`. When ARA does not come up, a plain
    // instance of the plug-in and the reason. Blocks until the main thread has
    // answered, waiting at most the host's wait for each main-thread step.
    // Fails (creating nothing) on an invalid spec, a missing timeline or sink
    // ("invalid ARA bridge model: {}"), a main thread that refuses or does not
    // answer, a plug-in that cannot be instantiated at all, a failure teardown
    // that failed (its owners quarantined) or a coordinator that cannot start.
    [[nodiscard]] std::expected<AraVst3BridgeInstantiation, plugin_api::PluginError>
    instantiate_ara_bridge_with_archive(const plugin_api::PluginIdentifier& identifier, std::uint32_t known_roles,
                                        std::uint32_t assigned_roles, AraBridgeDocumentSpec spec,
                                        std::optional<AraArchive> archive,
                                        std::shared_ptr<const transport::ProcessTimeline> timeline,
                                        std::shared_ptr<plugin_api::PluginTransportRequestSink> transport_sink) const;

    // Tears a bridge's companion and session down in order on the main thread,
    // under `module`'s operation lock. When the main thread refuses or does not
    // answer in time, both are quarantined ("ARA main-thread teardown failed;
    // instance/session quarantined: {}") and a late main-thread part finds
    // nothing to do. Any thread.
    std::expected<void, plugin_api::PluginError>
    teardown_ara_on_main_thread(std::unique_ptr<plugin_api::PluginInstance> companion,
                                std::unique_ptr<AraMainThreadSessionToken> token,
                                std::shared_ptr<Vst3Module> module) const;

    // The loaded module an instance was made from.
    [[nodiscard]] static const std::shared_ptr<Vst3Module>& module_of(const Vst3PluginInstance& instance) noexcept {
        return instance.module_;
    }

    [[nodiscard]] const std::shared_ptr<Vst3ModuleCache>& module_cache() const noexcept { return module_cache_; }
    [[nodiscard]] std::chrono::nanoseconds main_thread_wait() const noexcept { return main_thread_wait_; }

private:
    // `instantiate_impl` with its error mapped.
    [[nodiscard]] std::expected<std::unique_ptr<Vst3PluginInstance>, plugin_api::PluginError> instantiate_mapped(
        const plugin_api::PluginIdentifier& identifier) const;

    std::shared_ptr<Vst3ModuleCache> module_cache_;
    std::shared_ptr<ExecutorSlot> executor_slot_;
    std::shared_ptr<ExitMainThread> exit_;
    std::chrono::nanoseconds main_thread_wait_;
};

} // namespace daw::plugin_vst3
