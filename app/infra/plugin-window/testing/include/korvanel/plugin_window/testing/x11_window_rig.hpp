#pragma once
// The window code over a real X display, for tests and benchmarks: the test's
// own connection (made first, so its error handling is in place before the
// host's), a loop thread as the main thread with the X11 window host (at the
// scale asked for) and the process's plug-in run loop as its sources, a "main"
// window the test made at physical (200, 100) and the host adopted, and the
// context of the window operations (registry, header bars, a recording event
// sink; saved rectangles only when the test gives a store). At the end every
// entry is retired on the main thread, as the application's exit does, and
// the host is closed there.

#include "korvanel/plugin_window/plugin_run_loop_source.hpp"
#include "korvanel/plugin_window/plugin_window_context.hpp"
#include "korvanel/plugin_window/plugin_window_retirement.hpp"
#include "korvanel/plugin_window/testing/loop_thread.hpp"
#include "korvanel/plugin_window/testing/x11_test_display.hpp"
#include "korvanel/plugin_window/x11_plugin_window_host.hpp"

#include "daw/plugin_vst3/host_run_loop.hpp"

#include "recording_event_sink.hpp"

#include <memory>
#include <optional>
#include <string>

namespace korvanel::plugin_window::testing {

struct X11RigOptions {
    double scale = 1.0;
    bool adopt_main = true;
    std::optional<std::string> display_name = std::nullopt; // none: $DISPLAY
};

class X11WindowRig {
public:
    explicit X11WindowRig(X11RigOptions options = {})
        : main(x.available() ? x.make_window(200, 100, 1000, 800) : 0), host(open_host(options)) {}
    ~X11WindowRig() {
        if (auto batch = prepare_all_retirement(*context.registry, context.app)) {
            (void)PluginWindowRetirement::commit_on_main_thread(std::move(*batch), context.app, *context.registry);
        }
        loop.drain();
        loop.run([&] { host->close(); });
    }
    X11WindowRig(const X11WindowRig&) = delete;
    X11WindowRig& operator=(const X11WindowRig&) = delete;

    [[nodiscard]] bool displayed() const { return x.available() && host->connected(); }
    [[nodiscard]] const PluginWindowApp& app() const noexcept { return context.app; }

    TestDisplay x;
    XWindow main;
    LoopThread loop;
    std::shared_ptr<plugin_runtime::testing::RecordingEventSink> events =
        std::make_shared<plugin_runtime::testing::RecordingEventSink>();
    std::shared_ptr<X11PluginWindowHost> host;
    PluginWindowContext context{PluginWindowApp(loop.dispatcher(), host), std::make_shared<PluginWindowRegistry>(),
                                std::make_shared<PluginWindowHeaders>(events), nullptr, events};

private:
    std::shared_ptr<X11PluginWindowHost> open_host(const X11RigOptions& options) {
        return loop.run([&] {
            auto opened = X11PluginWindowHost::open(loop.loop(),
                                                    X11PluginWindowHost::Options{options.scale, options.display_name});
            loop.loop().add_source(std::make_shared<PluginRunLoopSource>(daw::plugin_vst3::process_run_loop()));
            if (options.adopt_main && main != 0) (void)opened->adopt_main_window(main);
            return opened;
        });
    }
};

} // namespace korvanel::plugin_window::testing
