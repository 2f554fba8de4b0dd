// Shutdown while an autosave's live capture waits in the plug-in, on the
// autosave's own thread: the binding is cancelled, the diagnostic printed, and
// the autosave writes nothing.

#include "../support/live_binding.hpp"

#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace korvanel::ara_archive_capture {
namespace {

using namespace testing;

TEST(LiveProjectSaveGate, ShutdownDuringALiveCaptureCancelsTheAutosave) {
    LiveBinding live;
    live.control->script(archive_of("fresh"));
    live.control->hold();
    daw::testing::TemporaryFolder folder("korvanel-live-save");
    auto store = autosave_store(live);
    const auto cancel = std::make_shared<std::atomic<bool>>(false);

    std::expected<fs::path, std::string> written;
    ::testing::internal::CaptureStderr();
    std::thread autosave([&] { written = store.write_generation(folder.path() / "autosave", "p-1", live.project, 3, cancel); });
    live.control->wait_for_stores(1);
    cancel->store(true);
    live.control->release();
    autosave.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[autosave][ARA] project=p-1 binding=b code=Cancelled: ARA archive capture was cancelled during "
              "shutdown\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "autosave cancelled during shutdown");
    EXPECT_FALSE(fs::exists(folder.path() / "autosave") && !fs::is_empty(folder.path() / "autosave"));
    // The fresh archive was discarded, not committed: without the bridge the
    // last good archive is still the one of the plan.
    static_cast<void>(live.registry->remove_sources(std::vector{kLiveSource}));
    const auto after = capture_project_ara_archives_with_policy(live.project, *live.registry,
                                                                persistence::manual_save_capture_policy());
    EXPECT_EQ(stored_archive_bytes(after.project), "last good");
}

} // namespace
} // namespace korvanel::ara_archive_capture
