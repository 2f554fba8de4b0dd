#pragma once
// An executor for tests that holds the clip jobs it is given until the test
// starts them, newest first (so any order the queue did not impose shows),
// including those that ending turns hand on meanwhile; or drops them unrun.
// A job that throws is caught, as the task pool does.

#include <cstddef>
#include <exception>
#include <mutex>
#include <vector>

#include "korvanel/audio_clip/clip_job_executor.hpp"

namespace korvanel::audio_clip::testing {

class HeldJobExecutor final : public ClipJobExecutor {
public:
    void submit(ClipJob job) noexcept override {
        const std::scoped_lock lock(mutex_);
        held_.push_back(std::move(job));
    }
    // Returns how many jobs ran.
    std::size_t run_all() {
        std::size_t ran = 0;
        for (;; ++ran) {
            ClipJob job;
            {
                const std::scoped_lock lock(mutex_);
                if (held_.empty()) return ran;
                job = std::move(held_.back());
                held_.pop_back();
            }
            try {
                job();
            } catch (const std::exception&) {
                // the job's turn has ended; the next one goes on
            }
        }
    }
    void drop_all() {
        std::vector<ClipJob> dropped;
        {
            const std::scoped_lock lock(mutex_);
            dropped.swap(held_);
        }
    }
    [[nodiscard]] std::size_t held() const {
        const std::scoped_lock lock(mutex_);
        return held_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<ClipJob> held_;
};

} // namespace korvanel::audio_clip::testing
