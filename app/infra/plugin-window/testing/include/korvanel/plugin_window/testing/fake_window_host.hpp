/*
 * Keeps one record per label in a map behind a single mutex and answers the window host interface
 * from it, so window code can run in a test and its effects can be read back. Simple changes go
 * through `with` and simple queries through `read`, which look up the label and run a small lambda
 * under the mutex. Close requests and clicks take the callback out, let go of the mutex and only
 * then call it, because a callback may call the host again. Overrides that log do so before the
 * lookup, so calls that fail are in the log too.
 */
#pragma once
// A window host without a windowing system: windows are labels with a native
// handle, added by the test or built through the host, with positions and
// sizes kept as physical pixels at the host's scale. Every call is logged with
// its thread ("has L", "handle L", "floating L", "close L", "handler L",
// "build L", "focus L", "size L WxH", "resizable L 0|1", "header L",
// "header look L", "header remove L"); the test's own looks (`window_exists`,
// `window`, `click`) are not logged. A close request behaves like the user's
// close button: the window's handler sees the request, then the window is
// gone. A removed header bar's buttons can still be clicked, as buttons still
// on screen while their window closes. A label without a window answers "no
// window labelled L".

#include "korvanel/plugin_window/plugin_window_host.hpp"
#include "korvanel/plugin_window/testing/thread_log.hpp"

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace korvanel::plugin_window::testing {

struct FakeWindow {
    std::uintptr_t handle = 0;
    PhysicalPoint position;
    PhysicalSize size;
    PluginWindowKind kind = PluginWindowKind::TopLevel;
    std::string title;
    bool resizable = true;
    // Set together with `on_click` when a bar is installed, which is why `click` may read the tags
    // once it has found a handler.
    std::optional<HeaderBarTags> header;
    // Removal only raises this flag; the tags, handler and look stay, and a later install lowers
    // it again.
    bool header_removed = false;
    HeaderButtonClick on_click;
    // Replaced whole by each `show_header_bar`; installing another bar does not reset it.
    HeaderBarLook look;
    PluginWindowEventHandler handler;
};

class FakeWindowHost final : public PluginWindowHost {
public:
    // `log` must not be null, since the logging calls use it unchecked. The scale stays fixed for
    // the host's life.
    explicit FakeWindowHost(std::shared_ptr<ThreadLog> log, double scale = 1.0) : log_(std::move(log)), scale_(scale) {}

    // Position and size are taken as physical pixels and are not scaled. Using a label again
    // overwrites these three values but keeps the window's title, header and handlers.
    void add_window(std::string label, std::uintptr_t native_handle, PhysicalPoint position = {},
                    PhysicalSize size = {}) {
        std::lock_guard lock(mutex_);
        FakeWindow& window = windows_[std::move(label)];
        window.handle = native_handle;
        window.position = position;
        window.size = size;
    }

    [[nodiscard]] bool window_exists(std::string_view label) {
        std::lock_guard lock(mutex_);
        return windows_.contains(std::string(label));
    }
    // A copy of what the host keeps of the window, without its handlers.
    [[nodiscard]] std::optional<FakeWindow> window(std::string_view label) {
        std::lock_guard lock(mutex_);
        const auto found = windows_.find(std::string(label));
        if (found == windows_.end()) return std::nullopt;
        const FakeWindow& kept = found->second;
        // Copied field by field so that a test holding the result does not also keep alive what
        // the handlers captured. A field added to `FakeWindow` must be added here too, or tests
        // will read its default.
        FakeWindow copy;
        copy.handle = kept.handle;
        copy.position = kept.position;
        copy.size = kept.size;
        copy.kind = kept.kind;
        copy.title = kept.title;
        copy.resizable = kept.resizable;
        copy.header = kept.header;
        copy.header_removed = kept.header_removed;
        copy.look = kept.look;
        return copy;
    }
    // Main thread: a click on the bar's learn or clear button, as the system delivers it.
    void click(std::string_view label, bool learn) {
        HeaderButtonClick on_click;
        std::int64_t tag = 0;
        {
            std::lock_guard lock(mutex_);
            const auto found = windows_.find(std::string(label));
            if (found == windows_.end() || !found->second.on_click) return;
            // Only the clear button depends on the look; a learn click goes through whatever the
            // look says.
            if (!learn && !found->second.look.clear_enabled) return;
            on_click = found->second.on_click;
            tag = learn ? found->second.header->learn : found->second.header->clear;
        }
        // Called without the mutex, and on a copy, so the handler may use the host or even drop
        // this window.
        on_click(tag);
    }
    // Main thread: drops every window with its handler (what handlers hold goes with them).
    void forget_windows() {
        // Declared before the lock, so it is destroyed after the mutex is released: destructors of
        // what the handlers captured may then reach the host without deadlock.
        std::map<std::string, FakeWindow, std::less<>> dropped;
        std::lock_guard lock(mutex_);
        dropped.swap(windows_);
    }
    // Stays in force for each later install until set back to false.
    void throw_in_header_install(bool throws) { throw_in_header_install_ = throws; }

    [[nodiscard]] bool has_window(std::string_view label) override {
        log_->record("has " + std::string(label));
        return window_exists(label);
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
            // Moved out so that it can run unlocked.
            handler = std::move(found->second.handler);
        }
        // The handler still finds its window, as a close button's handler does.
        if (handler) handler(PluginWindowEvent{PluginWindowEvent::Kind::CloseRequested, 0, 0});
        // Locked afresh, and erased by label rather than through the earlier iterator, because the
        // handler may have changed the map. Erasing a label that is already gone does nothing.
        std::lock_guard lock(mutex_);
        windows_.erase(std::string(label));
        return {};
    }
    std::expected<void, std::string> make_floating(std::string_view label) override {
        log_->record("floating " + std::string(label));
        // Changes nothing; the empty lambda only makes an unknown label fail.
        return with(label, [](FakeWindow&) {});
    }
    std::expected<void, std::string> set_event_handler(std::string_view label,
                                                       PluginWindowEventHandler handler) override {
        log_->record("handler " + std::string(label));
        return with(label, [&](FakeWindow& window) { window.handler = std::move(handler); });
    }
    std::expected<void, PluginWindowBuildError> build_window(const PluginWindowSpec& spec) override {
        log_->record("build " + spec.label);
        std::lock_guard lock(mutex_);
        // This check comes first, as indexing the map below would otherwise reuse the existing
        // window. Neither refusal uses up a handle.
        if (windows_.contains(spec.label)) return std::unexpected(PluginWindowBuildError{false, "exists"});
        if (spec.kind == PluginWindowKind::ChildOfMain && !windows_.contains("main")) {
            return std::unexpected(PluginWindowBuildError{true, missing("main")});
        }
        FakeWindow& window = windows_[spec.label];
        window.handle = next_handle_++;
        window.kind = spec.kind;
        window.title = spec.title;
        window.resizable = spec.kind == PluginWindowKind::TopLevel;
        // Without a position in the spec, the window keeps the default one.
        if (spec.position) window.position = physical(*spec.position);
        window.size = physical(spec.inner_size);
        return {};
    }
    std::expected<double, std::string> scale_factor(std::string_view label) override {
        if (!window_exists(label)) return std::unexpected(missing(label));
        return scale_;
    }
    std::expected<PhysicalPoint, std::string> inner_position(std::string_view label) override {
        return read(label, [](const FakeWindow& window) { return window.position; });
    }
    // Same answer as `inner_position`: these windows have no frame around their content.
    std::expected<PhysicalPoint, std::string> outer_position(std::string_view label) override {
        return read(label, [](const FakeWindow& window) { return window.position; });
    }
    std::expected<PhysicalSize, std::string> inner_size(std::string_view label) override {
        return read(label, [](const FakeWindow& window) { return window.size; });
    }
    std::expected<void, std::string> set_inner_size(std::string_view label, PhysicalSize size) override {
        log_->record("size " + std::string(label) + " " + std::to_string(size.width) + "x" + std::to_string(size.height));
        return with(label, [&](FakeWindow& window) { window.size = size; });
    }
    std::expected<void, std::string> set_position(std::string_view label, LogicalPoint position) override {
        return with(label, [&](FakeWindow& window) { window.position = physical(position); });
    }
    std::expected<void, std::string> set_size(std::string_view label, LogicalSize size) override {
        // Logged through `set_inner_size` in physical pixels: at scale 1.5, a logical 350 by 120
        // is logged as 525x180.
        return set_inner_size(label, physical(size));
    }
    std::expected<void, std::string> set_resizable(std::string_view label, bool resizable) override {
        log_->record("resizable " + std::string(label) + (resizable ? " 1" : " 0"));
        return with(label, [&](FakeWindow& window) { window.resizable = resizable; });
    }
    std::expected<void, std::string> focus(std::string_view label) override {
        log_->record("focus " + std::string(label));
        return with(label, [](FakeWindow&) {});
    }
    std::expected<void, std::string> install_header_bar(std::string_view label, HeaderBarTags tags,
                                                        HeaderButtonClick on_click) override {
        log_->record("header " + std::string(label));
        // Thrown after the log entry but before the lookup, so the attempt is visible and no
        // window has changed.
        if (throw_in_header_install_) throw std::runtime_error("header bar refused");
        return with(label, [&](FakeWindow& window) {
            window.header = tags;
            window.header_removed = false;
            window.on_click = std::move(on_click);
        });
    }
    void show_header_bar(std::string_view label, const HeaderBarLook& look) override {
        log_->record("header look " + std::string(label));
        (void)with(label, [&](FakeWindow& window) { window.look = look; });
    }
    void remove_header_bar(std::string_view label) override {
        log_->record("header remove " + std::string(label));
        (void)with(label, [](FakeWindow& window) { window.header_removed = true; });
    }

private:
    static std::string missing(std::string_view label) { return "no window labelled " + std::string(label); }
    // Rounds to the nearest pixel, halves away from zero: at scale 1.5, 3 becomes 4.5 and then 5,
    // and -3 becomes -5. Takes no lock, so it can be called with the mutex held, as `build_window`
    // does.
    PhysicalPoint physical(LogicalPoint point) const {
        return {static_cast<std::int32_t>(std::lround(point.x * scale_)),
                static_cast<std::int32_t>(std::lround(point.y * scale_))};
    }
    PhysicalSize physical(LogicalSize size) const {
        return {static_cast<std::uint32_t>(std::lround(size.width * scale_)),
                static_cast<std::uint32_t>(std::lround(size.height * scale_))};
    }
    // `change` runs with the mutex held, and the mutex is not recursive, so it must not call the
    // host. For an unknown label it is not run at all.
    template <class Change>
    std::expected<void, std::string> with(std::string_view label, Change change) {
        std::lock_guard lock(mutex_);
        const auto found = windows_.find(std::string(label));
        if (found == windows_.end()) return std::unexpected(missing(label));
        change(found->second);
        return {};
    }
    // The result type follows from what `look` returns. The lambdas here return by value, so no
    // reference into the map outlives the lock.
    template <class Look>
    auto read(std::string_view label, Look look) -> std::expected<decltype(look(std::declval<const FakeWindow&>())), std::string> {
        std::lock_guard lock(mutex_);
        const auto found = windows_.find(std::string(label));
        if (found == windows_.end()) return std::unexpected(missing(label));
        return look(found->second);
    }

    // Shared with the test, and in `WindowRig` with the fake views too, which puts their calls in
    // one order.
    std::shared_ptr<ThreadLog> log_;
    const double scale_;
    // Guards `windows_` and `next_handle_`.
    std::mutex mutex_;
    std::map<std::string, FakeWindow, std::less<>> windows_;
    // Built windows count up from here: 0x9000, then 0x9001. `WindowRig` numbers the windows it
    // adds from 0x4000, which keeps the two ranges apart in a test.
    std::uintptr_t next_handle_ = 0x9000;
    bool throw_in_header_install_ = false;
};

} // namespace korvanel::plugin_window::testing
