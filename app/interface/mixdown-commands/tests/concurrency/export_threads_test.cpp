// Exports begun, refused and cancelled from other threads, as the command
// thread and the task pool do: a render held in its first block by a gate
// plug-in while another thread acts.
#include "../export_rig.hpp"

#include "korvanel/mixdown_commands/export_context.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

namespace korvanel::mixdown_commands {
namespace {

using namespace testing;
namespace json = daw::core::json;

class ExportThreadsTest : public ::testing::Test {
protected:
    // Starts a mixdown of the gated project on its own thread.
    void start_mixdown(double tail_seconds) {
        path_ = rig_.folder.path() / "out" / "mix.wav";
        fs::create_directories(path_.parent_path());
        std::ofstream(path_, std::ios::binary) << "the mix of yesterday";
        project_ = rig_.gated();
        export_ = std::thread([this, tail_seconds] {
            result_ = export_audio_mixdown(rig_.services(), path_.string(), project_,
                                           MixdownExportOptions{tail_seconds, std::nullopt, std::nullopt});
        });
        rig_.gate->wait_for_a_render();
    }
    std::expected<MixdownResult, std::string> finish() {
        rig_.gate->release();
        export_.join();
        return result_;
    }

    ExportRig rig_;
    fs::path path_;
    project::Project project_;
    std::thread export_;
    std::expected<MixdownResult, std::string> result_ = std::unexpected(std::string("not run"));
};

TEST_F(ExportThreadsTest, ACancelFromAnotherThreadEndsTheExportAndLeavesTheOldFile) {
    start_mixdown(600.0);
    export_audio_mixdown_cancel(rig_.state);
    const auto result = finish();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(json::to_compact_json(*result),
              R"({"status":"cancelled","path":")" + path_.string() + R"(","totalFrames":0,"sampleRate":48000})");
    EXPECT_EQ(file_bytes(path_), "the mix of yesterday");
    EXPECT_EQ(folder_entries(path_.parent_path()), std::vector<std::string>{"mix.wav"});
    EXPECT_FALSE(rig_.state.running()->load());
}

TEST_F(ExportThreadsTest, ASecondExportWhileOneRunsIsRefusedAndTheFirstCompletes) {
    start_mixdown(0.0);
    const fs::path other = rig_.folder.path() / "other.wav";
    auto second = export_audio_mixdown(rig_.services(), other.string(), rig_.one_clip(), std::nullopt);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "mixdown export is already running");
    auto stems = export_track_stems(rig_.services(), (rig_.folder.path() / "stems").string(), rig_.one_clip(), {});
    ASSERT_FALSE(stems);
    EXPECT_EQ(stems.error(), "mixdown export is already running");
    const auto result = finish();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, ExportStatus::Completed);
    EXPECT_EQ(result->total_frames, kFramesPerBeat);
    EXPECT_EQ(read_rendered(path_).frames, kFramesPerBeat);
    EXPECT_FALSE(fs::exists(other));
}

// What the exit callback does while an export renders.
TEST_F(ExportThreadsTest, TheExitCancelsTheExportUnderWay) {
    start_mixdown(600.0);
    rig_.state.cancel_for_exit();
    const auto result = finish();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, ExportStatus::Cancelled);
    EXPECT_EQ(file_bytes(path_), "the mix of yesterday");
}

// Two exports begun at the same moment, many times over: exactly one runs.
TEST(ExportBegin, OfTwoBegunTogetherExactlyOneRuns) {
    ExportRig rig;
    constexpr int kRounds = 500;
    std::barrier meet(2);
    std::atomic<int> begun{0};
    const auto contender = [&] {
        for (int round = 0; round < kRounds; ++round) {
            meet.arrive_and_wait();
            {
                auto context = begin_export(rig.app, rig.state, rig.engine, rig.plugins, {});
                if (context) begun.fetch_add(1);
                meet.arrive_and_wait(); // both have tried before either lets go
            }
            meet.arrive_and_wait();
        }
    };
    std::thread other(contender);
    contender();
    other.join();
    EXPECT_EQ(begun.load(), kRounds);
    EXPECT_FALSE(rig.state.running()->load());
}

} // namespace
} // namespace korvanel::mixdown_commands
