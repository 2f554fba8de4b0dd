// The engine worker port over the application's `Engine`: before the worker
// runs, every request is refused with the worker's own text, and the delay
// table's refusal is only printed.

#include "korvanel/plugin_commands/plugin_engine_worker.hpp"

#include "korvanel/plugin_runtime/delay_compensation_sync.hpp"

#include <gtest/gtest.h>

namespace korvanel::ui::plugin_commands {
namespace {

TEST(EngineWorkerPort, PassesTheWorkersRefusalsOn) {
    engine_worker::Engine engine;
    EngineWorkerPort port(engine);
    EXPECT_EQ(port.send(engine_worker::Command::UnregisterPluginMusicalContext{7}).error(), "engine not started");
    EXPECT_EQ(port.plugin_transport_request_sink().error(), "engine not started");
    EXPECT_EQ(port.current_process_timeline(), engine.current_process_timeline());

    const plugin_runtime::PluginInstanceMap map;
    const plugin_runtime::PluginLatencyRegistry latencies;
    ::testing::internal::CaptureStderr();
    plugin_runtime::sync_delay_compensation(port, map, latencies);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[pdc] set_delay_compensation skipped: engine not started\n");
}

} // namespace
} // namespace korvanel::ui::plugin_commands
