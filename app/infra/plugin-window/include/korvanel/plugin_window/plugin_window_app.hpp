#pragma once
// What the window code works through: the main thread's dispatcher, the window
// host (main thread only) and the bounded wait for a main-thread reply (30 s;
// tests shorten it). `run_window_job` runs a job on the main thread and waits
// for its answer, inline when called there; a refused post and a missing reply
// become the caller's io error texts. A copyable value; any thread.

#include "korvanel/plugin_window/plugin_window_host.hpp"

#include "daw/audio_api/audio_error.hpp"
#include "daw/audio_api/main_thread_dispatcher.hpp"
#include "daw/audio_api/main_thread_wait.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace korvanel::plugin_window {

inline constexpr std::chrono::nanoseconds kPluginWindowReplyWait = std::chrono::seconds(30);

class PluginWindowApp {
public:
    // Both required.
    PluginWindowApp(std::shared_ptr<daw::audio_api::MainThreadDispatcher> main_thread,
                    std::shared_ptr<PluginWindowHost> host,
                    std::chrono::nanoseconds reply_wait = kPluginWindowReplyWait);

    [[nodiscard]] bool is_main_thread() const { return main_thread_->is_main_thread(); }
    // Posts without waiting, also from the main thread (the job runs on a later turn).
    std::expected<void, std::string> post(daw::audio_api::MainThreadJob job) const {
        return main_thread_->dispatch(std::move(job));
    }
    template <class Job>
    [[nodiscard]] auto run_and_wait(Job job) const {
        return daw::audio_api::dispatch_and_wait(*main_thread_, std::move(job), reply_wait_);
    }

    // Main thread only.
    [[nodiscard]] PluginWindowHost& host() const noexcept { return *host_; }
    [[nodiscard]] const std::shared_ptr<daw::audio_api::MainThreadDispatcher>& main_thread() const noexcept {
        return main_thread_;
    }
    [[nodiscard]] std::chrono::nanoseconds reply_wait() const noexcept { return reply_wait_; }

private:
    std::shared_ptr<daw::audio_api::MainThreadDispatcher> main_thread_;
    std::shared_ptr<PluginWindowHost> host_;
    std::chrono::nanoseconds reply_wait_;
};

// The prefixes of a waiting job's two failures, each followed by the cause:
// {"run_on_main_thread (open_view): ", "main thread reply channel closed: "}.
struct MainThreadJobTexts {
    std::string_view post_failed;
    std::string_view no_reply;
};

[[nodiscard]] daw::audio_api::AudioError main_thread_job_error(const MainThreadJobTexts& texts,
                                                               const daw::audio_api::MainThreadWaitFailure& failure);

// `job` answers `std::expected<T, AudioError>`; so does this call.
template <class Job>
daw::audio_api::MainThreadJobResult<Job> run_window_job(const PluginWindowApp& app, const MainThreadJobTexts& texts,
                                                        Job job) {
    auto waited = app.run_and_wait(std::move(job));
    if (!waited) return std::unexpected(main_thread_job_error(texts, waited.error()));
    return std::move(*waited);
}

} // namespace korvanel::plugin_window
