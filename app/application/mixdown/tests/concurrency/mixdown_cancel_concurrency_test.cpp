// A cancel set by another thread while a render runs (as the cancel command
// does) stops it at the next block and leaves no file behind.
#include "../mixdown_rig.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace korvanel::mixdown {
namespace {

using namespace testing;

// Uses the first progress report as the meeting point of the two threads: the render waits inside
// it until the other thread has set the cancel, so the result does not hang on timing.
TEST(MixdownCancel, ACancelFromAnotherThreadStopsTheRenderAndRemovesItsFile) {
    daw::testing::TemporaryFolder folder("mixdown-cancel");
    project::Project p = empty_project();
    p.model.tracks.push_back(
        audio_track("t", {audio_clip("c", 0, 1, constant_clip(folder.path() / "clip.wav", kFramesPerBeat, 0.5f))}));
    FakePluginHost host;
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by the mutex; the cancel flag is atomic because the render reads it without the
    // lock.
    bool started = false;
    std::vector<std::uint64_t> reports;

    std::thread canceller([&] {
        std::unique_lock lock(mutex);
        // The predicate also covers a render that reports before this thread begins to wait.
        changed.wait(lock, [&] { return started; });
        // Stored with the mutex held, so the callback cannot check the flag, miss the change and
        // then sleep through the notification.
        cancel.store(true, std::memory_order_release);
        changed.notify_all();
    });
    const fs::path out = folder.path() / "mix.wav";
    // A minute of tail keeps the render going long past the cancel.
    auto outcome = render_project_to_wav(p, host, {}, kRate, {std::nullopt, 60.0, 0.0}, out, cancel,
                                         [&](std::uint64_t done, std::uint64_t) {
                                             reports.push_back(done);
                                             // Only the report at frame 0 takes part in the
                                             // exchange; a later one would just be recorded.
                                             if (done != 0) return;
                                             std::unique_lock lock(mutex);
                                             started = true;
                                             changed.notify_all();
                                             // Waiting gives up the lock, which the other thread
                                             // needs to go on. The 30 seconds bound the wait if
                                             // the cancel never comes.
                                             changed.wait_for(lock, std::chrono::seconds(30),
                                                              [&] { return cancel.load(std::memory_order_acquire); });
                                         },
                                         false);
    // Joined before the ASSERT, which may return early: destroying a thread that is still joinable
    // ends the program.
    canceller.join();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, MixdownOutcome::cancelled());
    // Only the starting report arrived, so no progress was reported once the cancel was set.
    EXPECT_EQ(reports, std::vector<std::uint64_t>{0});
    // Neither the mix nor a partial file under another name is left beside the clip.
    EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"clip.wav"});
}

} // namespace
} // namespace korvanel::mixdown
