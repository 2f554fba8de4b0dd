#pragma once
// Editor views and a view factory that log every call with its thread. The
// view behaves as the VST3 one: `close` works once, later calls do nothing,
// and destroying a view closes it. Logged: "open_view", "content_scale",
// "requested_size", "can_resize", "resize_requests", "host_resize_on",
// "resize WxH", "host_resize_off", "close", "view destroyed", "factory destroyed".

#include "korvanel/plugin_window/testing/thread_log.hpp"

#include "daw/plugin_api/plugin_view.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace korvanel::plugin_window::testing {

struct FakeViewSpec {
    std::uint32_t width = 640;
    std::uint32_t height = 480;
    bool can_resize = true;
    std::optional<daw::plugin_api::PluginError> open_error = std::nullopt;
    std::optional<daw::plugin_api::PluginError> resize_error = std::nullopt;
    // How long `close` keeps its thread, as a plug-in slow to tear its editor down.
    std::chrono::milliseconds close_delay{0};
};

class FakePluginView final : public daw::plugin_api::PluginViewHandle {
public:
    FakePluginView(std::shared_ptr<ThreadLog> log, FakeViewSpec spec) : log_(std::move(log)), spec_(std::move(spec)) {}
    ~FakePluginView() override {
        close();
        log_->record("view destroyed");
    }

    std::pair<std::uint32_t, std::uint32_t> requested_size() override {
        log_->record("requested_size");
        return {spec_.width, spec_.height};
    }
    std::expected<bool, daw::plugin_api::PluginError> resize(std::uint32_t width, std::uint32_t height) override {
        log_->record("resize " + std::to_string(width) + "x" + std::to_string(height));
        if (spec_.resize_error) return std::unexpected(*spec_.resize_error);
        return true;
    }
    bool can_resize() override {
        log_->record("can_resize");
        return spec_.can_resize;
    }
    bool try_set_content_scale(float scale) override {
        log_->record("content_scale " + std::to_string(scale));
        return true;
    }
    std::shared_ptr<daw::plugin_api::PluginViewResizeRequests> resize_requests() override {
        log_->record("resize_requests");
        return requests_;
    }
    void set_host_resize_in_progress(bool in_progress) override {
        log_->record(in_progress ? "host_resize_on" : "host_resize_off");
    }
    void close() override {
        if (closed_) return;
        closed_ = true;
        std::this_thread::sleep_for(spec_.close_delay);
        log_->record("close");
    }

private:
    std::shared_ptr<ThreadLog> log_;
    FakeViewSpec spec_;
    std::shared_ptr<daw::plugin_api::PluginViewResizeRequests> requests_ =
        std::make_shared<daw::plugin_api::PluginViewResizeRequests>();
    bool closed_ = false;
};

class FakePluginViewFactory final : public daw::plugin_api::PluginViewFactory {
public:
    explicit FakePluginViewFactory(std::shared_ptr<ThreadLog> log, FakeViewSpec spec = {})
        : log_(std::move(log)), spec_(std::move(spec)) {}
    ~FakePluginViewFactory() override { log_->record("factory destroyed"); }

    std::expected<std::unique_ptr<daw::plugin_api::PluginViewHandle>, daw::plugin_api::PluginError> open_view(
        daw::plugin_api::NativeViewParent parent) override {
        log_->record("open_view " + std::to_string(parent.handle));
        if (spec_.open_error) return std::unexpected(*spec_.open_error);
        return std::make_unique<FakePluginView>(log_, spec_);
    }

private:
    std::shared_ptr<ThreadLog> log_;
    FakeViewSpec spec_;
};

} // namespace korvanel::plugin_window::testing
