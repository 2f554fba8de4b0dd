#pragma once
// What the catalogue commands' tests share: a temporary data folder, scan
// folders of copied test bundles, the recording event sink, probe children of
// the built `korvanel` counted as they start, the shared states as the
// application registers them, and a main-thread dispatcher whose main thread
// is not the test's (the commands run on the command thread). One test thread.

#include "korvanel/plugin_runtime/plugin_cache_state.hpp"
#include "korvanel/plugin_runtime/plugin_catalog_context.hpp"
#include "korvanel/plugin_runtime/plugin_scan_state.hpp"
#include "korvanel/plugin_runtime/plugin_scan_worker.hpp"

#include "catalog_fixtures.hpp"
#include "recording_event_sink.hpp"

#include "daw/audio_api/testing/manual_main_thread_dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace korvanel::ui::plugin_commands::testing {

namespace fs = std::filesystem;
using namespace korvanel::plugin_catalog::testing;

class CatalogCommandTest : public ::testing::Test {
protected:
    CatalogCommandTest() {
        context_.data_dir = folder_ / "data";
        context_.events = sink_;
        context_.folders = {std::nullopt, (folder_ / "vst3").string() + ":" + (folder_ / "vst3-second").string(), {}};
        context_.probe = probes_.settings;
        std::thread([this] { main_thread_ = std::make_unique<daw::audio_api::testing::ManualMainThreadDispatcher>(); })
            .join();
    }

    [[nodiscard]] fs::path cache_path() const { return folder_ / "data" / "plugin_cache.json"; }

    // Waits until the scan thread has let go of the run.
    void wait_until_idle() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (scan_state_->running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(scan_state_->running());
    }

    TempFolder folder_;
    std::shared_ptr<plugin_runtime::testing::RecordingEventSink> sink_ =
        std::make_shared<plugin_runtime::testing::RecordingEventSink>();
    CountedProbes probes_{KORVANEL_EXECUTABLE};
    plugin_runtime::PluginCatalogContext context_;
    std::shared_ptr<plugin_runtime::PluginScanState> scan_state_ = std::make_shared<plugin_runtime::PluginScanState>();
    std::shared_ptr<plugin_runtime::PluginCacheState> cache_state_ = std::make_shared<plugin_runtime::PluginCacheState>();
    plugin_runtime::PluginScanWorkerOwner scan_workers_;
    std::unique_ptr<daw::audio_api::testing::ManualMainThreadDispatcher> main_thread_;
};

} // namespace korvanel::ui::plugin_commands::testing
