/*
 * Runs a piece of work on the loop thread and hands its result back to the calling thread. A
 * caller already on the loop runs the work directly. Any other caller posts a job and blocks on a
 * LoopAnswer shared with that job until the job has been destroyed, so a job dropped unrun wakes
 * it too.
 */
#include "korvanel/shell/loop_call.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace korvanel::shell {
namespace {

struct LoopAnswer {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<std::expected<void, std::string>> result;
    // This is what the caller waits for; waiting for the result alone would hang when the job is
    // dropped unrun.
    bool job_gone = false;
};

// Part of the posted job: tells the waiting caller when the job is destroyed,
// whether it ran or the loop dropped it unrun.
class AnswerWhenGone {
public:
    explicit AnswerWhenGone(std::shared_ptr<LoopAnswer> answer) : answer_(std::move(answer)) {}
    AnswerWhenGone(AnswerWhenGone&&) noexcept = default;
    AnswerWhenGone& operator=(AnswerWhenGone&&) = delete;
    AnswerWhenGone(const AnswerWhenGone&) = delete;
    AnswerWhenGone& operator=(const AnswerWhenGone&) = delete;
    ~AnswerWhenGone() {
        // A moved-from guard holds null and stays silent, so moving the job into the queue does
        // not wake the caller early.
        if (!answer_) return;
        {
            std::lock_guard lock(answer_->mutex);
            answer_->job_gone = true;
        }
        answer_->ended.notify_one();
    }

    void set(std::expected<void, std::string> result) {
        std::lock_guard lock(answer_->mutex);
        answer_->result = std::move(result);
    }

private:
    std::shared_ptr<LoopAnswer> answer_;
};

} // namespace

std::expected<void, std::string> call_on_loop(const AppHandle& app, LoopCall work) {
    // Posting from the loop thread and then waiting would block the thread that has to run the
    // job.
    if (app.is_loop_thread()) return work();
    auto answer = std::make_shared<LoopAnswer>();
    auto posted = app.post([done = AnswerWhenGone(answer), work = std::move(work)]() mutable { done.set(work()); });
    if (!posted) return posted;
    std::unique_lock lock(answer->mutex);
    answer->ended.wait(lock, [&] { return answer->job_gone; });
    // The job went away without storing a result, so the caller gets the shutdown text instead.
    if (!answer->result) return std::unexpected(std::string(kLoopShuttingDown));
    return std::move(*answer->result);
}

} // namespace korvanel::shell
