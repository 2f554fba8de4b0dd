#pragma once
// A real main thread for tests and benchmarks: the shell's headless event loop
// run by a thread of its own, reached through a main-thread dispatcher. Posts
// can be made to fail as a closing loop's do, and `stall` holds the loop in a
// job, as a main thread that does not answer. Destruction ends the loop (jobs
// still queued are dropped on it) and joins the thread.

#include "korvanel/shell/event_loop.hpp"
#include "korvanel/shell/headless_event_loop.hpp"

#include "daw/audio_api/main_thread_dispatcher.hpp"

#include <atomic>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace korvanel::plugin_window::testing {

class LoopDispatcher final : public daw::audio_api::MainThreadDispatcher {
public:
    explicit LoopDispatcher(std::shared_ptr<shell::EventLoop> loop) : loop_(std::move(loop)) {}

    [[nodiscard]] bool is_main_thread() const override { return loop_->is_loop_thread(); }
    std::expected<void, std::string> dispatch(daw::audio_api::MainThreadJob job) override {
        {
            std::lock_guard lock(mutex_);
            if (refusal_) return std::unexpected(*refusal_);
        }
        auto posted = loop_->post(std::move(job));
        if (posted) posted_.fetch_add(1, std::memory_order_relaxed);
        return posted;
    }

    // Later posts fail with `text` (none: they succeed again).
    void refuse_posts(std::optional<std::string> text = std::string(shell::kLoopShuttingDown)) {
        std::lock_guard lock(mutex_);
        refusal_ = std::move(text);
    }
    // Posts accepted so far.
    [[nodiscard]] std::size_t posted() const noexcept { return posted_.load(std::memory_order_relaxed); }

private:
    std::shared_ptr<shell::EventLoop> loop_;
    std::atomic<std::size_t> posted_{0};
    std::mutex mutex_;
    std::optional<std::string> refusal_;
};

class LoopThread {
public:
    // Holds the loop thread until released (or destroyed).
    class Stall {
    public:
        Stall(Stall&&) = default;
        ~Stall() { release(); }
        void release() {
            if (release_) release_->set_value();
            release_.reset();
        }

    private:
        friend LoopThread;
        explicit Stall(std::unique_ptr<std::promise<void>> release) : release_(std::move(release)) {}
        std::unique_ptr<std::promise<void>> release_;
    };

    LoopThread()
        : loop_(std::make_shared<shell::HeadlessEventLoop>()), dispatcher_(std::make_shared<LoopDispatcher>(loop_)) {
        std::promise<std::thread::id> started;
        auto started_id = started.get_future();
        thread_ = std::thread([this, started = std::move(started)]() mutable {
            loop_->run({.on_start = [&started] { started.set_value(std::this_thread::get_id()); }, .on_exit = {}});
        });
        thread_id_ = started_id.get();
    }
    ~LoopThread() {
        loop_->quit();
        thread_.join();
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    [[nodiscard]] const std::shared_ptr<LoopDispatcher>& dispatcher() const noexcept { return dispatcher_; }
    // For adding sources from a job on the loop thread.
    [[nodiscard]] shell::EventLoop& loop() const noexcept { return *loop_; }

    // Runs `job` on the loop thread and answers what it answered.
    template <class Job>
    auto run(Job job) {
        std::promise<decltype(job())> answer;
        auto answered = answer.get_future();
        auto posted = loop_->post([&] {
            if constexpr (std::is_void_v<decltype(job())>) {
                job();
                answer.set_value();
            } else {
                answer.set_value(job());
            }
        });
        if (!posted) throw std::runtime_error(posted.error());
        return answered.get();
    }
    [[nodiscard]] std::thread::id thread_id() const noexcept { return thread_id_; }

    // Returns once the loop thread is held.
    [[nodiscard]] Stall stall() {
        auto release = std::make_unique<std::promise<void>>();
        auto released = release->get_future().share();
        std::promise<void> held;
        auto held_future = held.get_future();
        (void)loop_->post([&held, released] {
            held.set_value();
            released.wait();
        });
        held_future.wait();
        return Stall(std::move(release));
    }

    // Returns once every job posted before it has run.
    void drain() {
        std::promise<void> done;
        auto finished = done.get_future();
        if (loop_->post([&done] { done.set_value(); })) finished.wait();
    }

private:
    std::shared_ptr<shell::HeadlessEventLoop> loop_;
    std::shared_ptr<LoopDispatcher> dispatcher_;
    std::thread thread_;
    std::thread::id thread_id_;
};

} // namespace korvanel::plugin_window::testing
