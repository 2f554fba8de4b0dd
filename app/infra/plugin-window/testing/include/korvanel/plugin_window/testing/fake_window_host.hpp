#pragma once
// A window host without a windowing system: windows are labels with a native
// handle, added by the test. Every call is logged with its thread ("has L",
// "handle L", "floating L", "close L", "handler L"); `window_exists` is the
// test's own look, not logged. A close request behaves like the user's close
// button: the window's handler sees the request, then the window is gone. A
// label without a window answers "no window labelled L".

#include "korvanel/plugin_window/plugin_window_host.hpp"
#include "korvanel/plugin_window/testing/thread_log.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace korvanel::plugin_window::testing {

class FakeWindowHost final : public PluginWindowHost {
public:
    explicit FakeWindowHost(std::shared_ptr<ThreadLog> log) : log_(std::move(log)) {}

    void add_window(std::string label, std::uintptr_t native_handle) {
        std::lock_guard lock(mutex_);
        windows_[std::move(label)].handle = native_handle;
    }

    [[nodiscard]] bool window_exists(std::string_view label) {
        std::lock_guard lock(mutex_);
        return windows_.contains(std::string(label));
    }

    [[nodiscard]] bool has_window(std::string_view label) override {
        log_->record("has " + std::string(label));
        std::lock_guard lock(mutex_);
        return windows_.contains(std::string(label));
    }
    std::expected<daw::plugin_api::NativeViewParent, std::string> native_handle(std::string_view label) override {
        log_->record("handle " + std::string(label));
        std::lock_guard lock(mutex_);
        const auto found = windows_.find(std::string(label));
        if (found == windows_.end()) return std::unexpected(missing(label));
        return daw::plugin_api::NativeViewParent{daw::plugin_api::NativeViewParent::Platform::X11EmbedWindowId,
                                                 found->second.handle};
    }
    std::expected<void, std::string> request_close(std::string_view label) override {
        log_->record("close " + std::string(label));
        PluginWindowEventHandler handler;
        {
            std::lock_guard lock(mutex_);
            const auto found = windows_.find(std::string(label));
            if (found == windows_.end()) return std::unexpected(missing(label));
            handler = std::move(found->second.handler);
            windows_.erase(found);
        }
        if (handler) handler(PluginWindowEvent{PluginWindowEvent::Kind::CloseRequested, 0, 0});
        return {};
    }
    std::expected<void, std::string> make_floating(std::string_view label) override {
        log_->record("floating " + std::string(label));
        std::lock_guard lock(mutex_);
        if (!windows_.contains(std::string(label))) return std::unexpected(missing(label));
        return {};
    }
    std::expected<void, std::string> set_event_handler(std::string_view label,
                                                       PluginWindowEventHandler handler) override {
        log_->record("handler " + std::string(label));
        std::lock_guard lock(mutex_);
        const auto found = windows_.find(std::string(label));
        if (found == windows_.end()) return std::unexpected(missing(label));
        found->second.handler = std::move(handler);
        return {};
    }

private:
    struct Window {
        std::uintptr_t handle = 0;
        PluginWindowEventHandler handler;
    };
    static std::string missing(std::string_view label) { return "no window labelled " + std::string(label); }

    std::shared_ptr<ThreadLog> log_;
    std::mutex mutex_;
    std::map<std::string, Window, std::less<>> windows_;
};

} // namespace korvanel::plugin_window::testing
