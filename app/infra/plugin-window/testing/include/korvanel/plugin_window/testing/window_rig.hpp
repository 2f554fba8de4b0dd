#pragma once
// The window code's surroundings for a test: a loop thread as the main thread,
// a fake window host, one call log for host, factories and views, two apps over
// them (the full reply wait, and 200 ms for a main thread that does not answer),
// a registry, header bars and a recording event sink, together the context of
// the window operations (without saved rectangles). Entries get fake
// factories; `give_window` records an open floating or inline window with a
// fake view, as the window commands would.

#include "korvanel/plugin_window/plugin_window_app.hpp"
#include "korvanel/plugin_window/plugin_window_context.hpp"
#include "korvanel/plugin_window/plugin_window_registry.hpp"
#include "korvanel/plugin_window/testing/fake_plugin_view.hpp"
#include "korvanel/plugin_window/testing/fake_window_host.hpp"
#include "korvanel/plugin_window/testing/loop_thread.hpp"
#include "korvanel/plugin_window/testing/thread_log.hpp"

#include "recording_event_sink.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace korvanel::plugin_window::testing {

enum class WindowKind { Floating, Inline };

struct WindowRig {
    LoopThread loop;
    std::shared_ptr<ThreadLog> log = std::make_shared<ThreadLog>();
    std::shared_ptr<FakeWindowHost> host = std::make_shared<FakeWindowHost>(log);
    PluginWindowApp app{loop.dispatcher(), host};
    PluginWindowApp impatient_app{loop.dispatcher(), host, std::chrono::milliseconds(200)};
    std::shared_ptr<PluginWindowRegistry> shared_registry = std::make_shared<PluginWindowRegistry>();
    PluginWindowRegistry& registry = *shared_registry;
    std::shared_ptr<plugin_runtime::testing::RecordingEventSink> events =
        std::make_shared<plugin_runtime::testing::RecordingEventSink>();
    std::shared_ptr<PluginWindowHeaders> headers = std::make_shared<PluginWindowHeaders>(events);
    PluginWindowContext context{app, shared_registry, headers, nullptr, events};

    std::shared_ptr<PluginWindowEntry> add_entry(AudioSourceId id, FakeViewSpec spec = {}) {
        registry.register_entry(id, "instance-" + std::to_string(id.value), "track-1",
                                std::make_unique<FakePluginViewFactory>(log, std::move(spec)));
        return registry.get(id);
    }

    WindowRig() = default;
    WindowRig(const WindowRig&) = delete;
    WindowRig& operator=(const WindowRig&) = delete;
    // Window handlers hold the app, and so the host that holds them.
    ~WindowRig() {
        loop.run([this] { host->forget_windows(); });
    }

    OpenedPluginWindow give_window(PluginWindowEntry& entry, WindowKind kind, std::string label) {
        host->add_window(label, next_handle_++);
        auto window =
            OpenedPluginWindow::holding(std::move(label), PluginViewPtr(new FakePluginView(log, FakeViewSpec{})));
        auto& slot = kind == WindowKind::Floating ? entry.opened : entry.inline_window;
        *slot.lock() = window;
        return window;
    }

    // The logged calls made on a thread other than the loop's.
    [[nodiscard]] std::vector<std::string> off_main_thread() const { return log->made_off(loop.thread_id()); }

private:
    std::uintptr_t next_handle_ = 0x4000;
};

} // namespace korvanel::plugin_window::testing
