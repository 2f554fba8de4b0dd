#include "korvanel/audio_clip/clip_job_executor.hpp"

#include <exception>

namespace korvanel::audio_clip {

void TaskPoolClipJobExecutor::submit(ClipJob job) noexcept {
    try {
        (void)pool_->spawn([job = std::move(job)](const shell::TaskToken&) mutable { job(); });
    } catch (const std::exception&) {
        // The job died with the failed spawn, which skipped its turn.
    }
}

} // namespace korvanel::audio_clip
