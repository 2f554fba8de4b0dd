#pragma once
// Test support for ARA bridges: a VST3 host whose main thread is a test
// executor with a short wait, a transport sink that records the playback
// requests it receives, an archive of the fake ARA plug-in's own factory,
// and bridges of the ARA test bundles instantiated with the ramp document.

#include "daw/plugin_vst3/ara_bridge/bridge_instance.hpp"
#include "daw/plugin_vst3/ara_bridge/instantiation.hpp"
#include "daw/plugin_vst3/main_thread_owned_instance.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"

#include "daw/core/thread_name.hpp"
#include "daw/plugin_api/plugin_transport_request.hpp"
#include "daw/testing/eventually.hpp"

#include "ara_fake.hpp"
#include "ara_session_parts.hpp"
#include "thread_executor.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace daw::plugin_vst3::testing {

// What the tests wait for: polled, never slept on.
inline constexpr std::chrono::seconds kBridgeEffectWait{2};

// Every playback request the bridge delivered, and the role of the thread that
// delivered it.
class RecordingTransportSink final : public plugin_api::PluginTransportRequestSink {
public:
    std::expected<void, std::string> submit_transport_request(
        const plugin_api::PluginTransportRequest& request) override {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        roles_.push_back(daw::core::current_thread_role());
        return {};
    }
    [[nodiscard]] std::vector<plugin_api::PluginTransportRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    [[nodiscard]] std::vector<std::string> roles() const {
        std::lock_guard lock(mutex_);
        return roles_;
    }
    // The requests once `count` arrived, or what arrived within the wait.
    [[nodiscard]] std::vector<plugin_api::PluginTransportRequest> wait_for(std::size_t count) const {
        static_cast<void>(daw::testing::eventually([&] { return requests().size() >= count; }, kBridgeEffectWait));
        return requests();
    }

private:
    mutable std::mutex mutex_;
    std::vector<plugin_api::PluginTransportRequest> requests_;
    std::vector<std::string> roles_;
};

// An archive the fake's factory wrote, holding `bytes`.
inline AraArchive fake_archive(std::string bytes) {
    auto archive = AraArchive::create({DTP_ARA_FACTORY_ID, DTP_ARA_DOCUMENT_ARCHIVE_ID, DTP_ARA_PLUG_IN_NAME,
                                       DTP_ARA_MANUFACTURER_NAME, DTP_ARA_INFORMATION_URL, DTP_ARA_VERSION},
                                      std::make_shared<const std::string>(std::move(bytes)));
    EXPECT_TRUE(archive.has_value());
    return std::move(*archive);
}

inline std::shared_ptr<const transport::ProcessTimeline> shared_timeline(std::uint64_t revision) {
    return std::make_shared<const transport::ProcessTimeline>(session_timeline(revision));
}

// A host whose main thread is a test executor; main-thread steps wait `wait`.
struct BridgeHost {
    explicit BridgeHost(std::chrono::nanoseconds wait = std::chrono::milliseconds(300)) : host(wait) {
        EXPECT_TRUE(host.install_main_thread_executor(executor));
    }
    // A main-thread job holds a copy of the host, and so the executor: every
    // job is done, and gone, before the test lets go of the executor, which
    // must not be destroyed on its own thread.
    ~BridgeHost() {
        executor->set_mode(ThreadExecutor::Mode::Run);
        run_queued(*executor);
    }
    BridgeHost(const BridgeHost&) = delete;
    BridgeHost& operator=(const BridgeHost&) = delete;

    // The plug-in of `bundle` (the plain effect, or `class_id`) as a bridge with all roles.
    [[nodiscard]] std::expected<AraVst3BridgeInstantiation, plugin_api::PluginError> instantiate(
        const fs::path& bundle, std::optional<AraArchive> archive = std::nullopt,
        const char* class_id = DTP_PLAIN_EFFECT_CID) const {
        return host.instantiate_ara_bridge_with_archive(
            plugin_api::PluginIdentifier::vst3(bundle.string(), hex_of(class_id)), 7, 7, ramp_spec(),
            std::move(archive), shared_timeline(1), sink);
    }

    // Runs `job` on the main thread and waits for it.
    template <class Job>
    auto on_main_thread(Job job) const {
        auto ran = host.run_on_main_thread_sync(std::move(job));
        EXPECT_TRUE(ran.has_value()) << ran.error().display();
        if constexpr (!std::is_void_v<MainThreadJobResult<Job>>) return std::move(*ran);
    }

    [[nodiscard]] pthread_t main_pthread() const {
        return on_main_thread([] { return ::pthread_self(); });
    }

    std::shared_ptr<ThreadExecutor> executor = std::make_shared<ThreadExecutor>();
    Vst3Host host;
    std::shared_ptr<RecordingTransportSink> sink = std::make_shared<RecordingTransportSink>();
};

// How many of the calls a test bundle logged begin with `prefix`.
inline std::size_t count_starting(const std::vector<std::string>& calls, std::string_view prefix) {
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& call) { return call.starts_with(prefix); }));
}

// Whether `call` shows up in the fake's log in time.
inline bool eventually_called(const AraFakeControls& fake, std::string_view call) {
    return daw::testing::eventually(
        [&] {
            const auto calls = fake.calls();
            return std::find(calls.begin(), calls.end(), call) != calls.end();
        },
        kBridgeEffectWait);
}

// The calls after the first `from` (all of them without one).
inline std::vector<std::string> calls_from(const AraFakeControls& fake, std::string_view from) {
    auto calls = fake.calls();
    const auto first = std::find(calls.begin(), calls.end(), from);
    return {first == calls.end() ? calls.begin() : first, calls.end()};
}

// The line the fake logs for a component call on `thread`.
inline std::string component_call(std::string_view call, pthread_t thread) {
    return "component " + std::string(call) + " thread=" + std::to_string(static_cast<unsigned long>(thread));
}

// The fake's calls of a bridge's ordered teardown after its model was
// assigned, with the companion (a plain effect) terminated on `main`.
inline std::vector<std::string> ordered_teardown_calls(pthread_t main) {
    return {"editor view notifySelection size=48 regions=0 sequences=0 range=none",
            "editor renderer removeRegionSequence",
            "playback renderer removePlaybackRegion",
            "enableAudioSourceSamplesAccess source=known enable=0 read=0",
            "beginEditing",
            "destroyPlaybackRegion",
            "destroyAudioModification",
            "destroyAudioSource",
            "destroyRegionSequence",
            "destroyMusicalContext",
            "endEditing",
            "destroyDocumentController",
            component_call("terminate", main),
            "release IPlugInEntryPoint2",
            "release IPlugInEntryPoint",
            "uninitializeARA"};
}

// The default script with the component's calls logged.
inline DtpAraScript logged_component_script(const AraScriptEdit& edit = {}) {
    return ara_script([&](DtpAraScript& s) {
        s.document_flags |= DTP_ARA_LOG_COMPONENT;
        if (edit) edit(s);
    });
}

} // namespace daw::plugin_vst3::testing
