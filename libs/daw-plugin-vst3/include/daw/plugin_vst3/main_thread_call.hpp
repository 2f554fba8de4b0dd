#pragma once
// The controller main-thread rule: run inline without an executor or on its
// thread, else dispatch and wait (30 s by default; a timeout never cancels the
// job). A refused dispatch or missing reply is `StateFailed` (a missing reply
// also writes one "[vst3] " line to standard error); the job's own result comes
// back unchanged. Any thread.

#include "daw/plugin_vst3/main_thread_executor.hpp"
#include "daw/plugin_vst3/main_thread_wait.hpp"

#include "daw/plugin_api/plugin_error.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

namespace daw::plugin_vst3 {

// The error of a failed controller-rule call for `operation` ("controller
// lifecycle", "activation lifecycle", "destroy"); writes the standard-error
// line for a missing reply.
[[nodiscard]] plugin_api::PluginError controller_main_thread_error(std::string_view operation,
                                                                   const MainThreadWaitFailure& failure);

// The error of a failed host-level main-thread task, likewise.
[[nodiscard]] plugin_api::PluginError host_main_thread_error(const MainThreadWaitFailure& failure);

namespace detail {

template <class Job>
std::expected<MainThreadJobResult<Job>, plugin_api::PluginError> run_inline(Job& job) {
    if constexpr (std::is_void_v<MainThreadJobResult<Job>>) {
        job();
        return {};
    } else {
        return job();
    }
}

template <class Job, class MapError>
std::expected<MainThreadJobResult<Job>, plugin_api::PluginError> run_on(Vst3MainThreadExecutor& executor, Job job,
                                                                        std::chrono::nanoseconds wait,
                                                                        MapError map_error) {
    auto result = dispatch_and_wait(executor, std::move(job), wait);
    if (!result) return std::unexpected(map_error(result.error()));
    if constexpr (std::is_void_v<MainThreadJobResult<Job>>) {
        return {};
    } else {
        return std::move(*result);
    }
}

} // namespace detail

template <class Job>
std::expected<MainThreadJobResult<Job>, plugin_api::PluginError> run_vst3_controller_main_thread_sync_with_timeout(
    const std::shared_ptr<Vst3MainThreadExecutor>& executor, std::string_view operation, Job job,
    std::chrono::nanoseconds wait = kVst3MainThreadWait) {
    if (!executor) return detail::run_inline(job);
    return detail::run_on(*executor, std::move(job), wait, [operation](const MainThreadWaitFailure& failure) {
        return controller_main_thread_error(operation, failure);
    });
}

} // namespace daw::plugin_vst3
