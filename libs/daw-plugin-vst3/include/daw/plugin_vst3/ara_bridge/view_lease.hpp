#pragma once
// The count of an ARA bridge's open editor views and outstanding view
// factories, so that the bridge is never torn down under an editor: each view
// and each factory holds a permit for as long as it lives, a bridge that is
// closing hands out no new one, and its teardown waits until none is left.
// The wrappers of the companion's factory and view handles carry those
// permits and forward everything else unchanged. Views and factories are used
// on the main thread; the lease may be used from any thread, and
// `wait_until_idle` blocks its caller (the bridge's coordinator) for as long
// as permits are held, writing one line to standard error when that takes
// long.

#include "daw/plugin_api/plugin_view.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace daw::plugin_vst3 {

// How long a teardown waits for editors before it says so.
inline constexpr std::chrono::seconds kAraViewWaitReport{10};

class AraBridgeViewLease;

// One open view or one outstanding factory, counted while it lives.
class AraBridgeViewPermit {
public:
    enum class Kind { View, Factory };

    AraBridgeViewPermit(AraBridgeViewPermit&& other) noexcept : lease_(std::move(other.lease_)), kind_(other.kind_) {}
    AraBridgeViewPermit& operator=(AraBridgeViewPermit&&) = delete;
    ~AraBridgeViewPermit();

    [[nodiscard]] AraBridgeViewLease& lease() const noexcept { return *lease_; }

private:
    friend class AraBridgeViewLease;
    AraBridgeViewPermit(std::shared_ptr<AraBridgeViewLease> lease, Kind kind) noexcept
        : lease_(std::move(lease)), kind_(kind) {}

    std::shared_ptr<AraBridgeViewLease> lease_;
    Kind kind_;
};

class AraBridgeViewLease : public std::enable_shared_from_this<AraBridgeViewLease> {
public:
    [[nodiscard]] static std::shared_ptr<AraBridgeViewLease> create() {
        return std::shared_ptr<AraBridgeViewLease>(new AraBridgeViewLease());
    }

    // A factory permit, or none once closing.
    [[nodiscard]] std::optional<AraBridgeViewPermit> acquire_factory();
    // A view permit; once closing, `ViewFailed` "ARA plug-in is closing; a new
    // editor view cannot be opened".
    [[nodiscard]] std::expected<AraBridgeViewPermit, plugin_api::PluginError> acquire_view();
    // Sets closing for good and gives the open views.
    std::uint64_t begin_closing();
    // Blocks until no view is open and no factory is outstanding; past
    // `report_after` writes "[ara] bridge teardown is waiting for {} open
    // editor view(s) and {} view factory(ies)" once.
    void wait_until_idle(std::chrono::nanoseconds report_after = kAraViewWaitReport);

    [[nodiscard]] std::uint64_t open_views() const;
    [[nodiscard]] std::uint64_t outstanding_factories() const;
    [[nodiscard]] bool closing() const;
    // True while a teardown waits in `wait_until_idle`.
    [[nodiscard]] bool teardown_waiting() const;

private:
    friend class AraBridgeViewPermit;
    AraBridgeViewLease() = default;
    void release(AraBridgeViewPermit::Kind kind);
    [[nodiscard]] bool idle() const noexcept { return open_views_ == 0 && outstanding_factories_ == 0; }

    mutable std::mutex mutex_;
    std::condition_variable idle_changed_;
    std::uint64_t open_views_ = 0;
    std::uint64_t outstanding_factories_ = 0;
    bool closing_ = false;
    bool teardown_waiting_ = false;
};

// The companion's view factory with its factory permit; each view it opens
// takes a view permit, or fails when the bridge is closing.
class AraBridgeViewFactory final : public plugin_api::PluginViewFactory {
public:
    AraBridgeViewFactory(std::unique_ptr<plugin_api::PluginViewFactory> inner, AraBridgeViewPermit permit) noexcept
        : permit_(std::move(permit)), inner_(std::move(inner)) {}

    std::expected<std::unique_ptr<plugin_api::PluginViewHandle>, plugin_api::PluginError> open_view(
        plugin_api::NativeViewParent parent) override;

private:
    // Destroyed in reverse: the companion's factory goes before its permit.
    AraBridgeViewPermit permit_;
    std::unique_ptr<plugin_api::PluginViewFactory> inner_;
};

// The companion's view handle with its view permit: close forwards, then
// releases the permit (once); destroyed without close, the companion's handle
// goes first, then the permit.
class AraBridgeViewHandle final : public plugin_api::PluginViewHandle {
public:
    AraBridgeViewHandle(std::unique_ptr<plugin_api::PluginViewHandle> inner, AraBridgeViewPermit permit) noexcept
        : permit_(std::move(permit)), inner_(std::move(inner)) {}

    [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> requested_size() override { return inner_->requested_size(); }
    std::expected<bool, plugin_api::PluginError> resize(std::uint32_t width, std::uint32_t height) override {
        return inner_->resize(width, height);
    }
    [[nodiscard]] bool can_resize() override { return inner_->can_resize(); }
    bool try_set_content_scale(float scale) override { return inner_->try_set_content_scale(scale); }
    [[nodiscard]] std::shared_ptr<plugin_api::PluginViewResizeRequests> resize_requests() override {
        return inner_->resize_requests();
    }
    void set_host_resize_in_progress(bool in_progress) override { inner_->set_host_resize_in_progress(in_progress); }
    void set_window_resizer(plugin_api::PluginViewWindowResizer resizer) override {
        inner_->set_window_resizer(std::move(resizer));
    }
    void close() override {
        inner_->close();
        permit_.reset();
    }

private:
    std::optional<AraBridgeViewPermit> permit_;
    std::unique_ptr<plugin_api::PluginViewHandle> inner_;
};

} // namespace daw::plugin_vst3
