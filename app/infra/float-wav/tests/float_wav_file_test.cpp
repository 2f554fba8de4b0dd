/*
 * Checks the float WAV writer and its staged form against real files in temporary folders. Results
 * are read back with soxi, ffprobe and libsndfile rather than with the writer's own counters
 * alone, so those tools must be installed. The staged tests compare the folder's full listing as
 * well as the target's contents, since a leftover temporary counts as a failure too.
 */
#include "korvanel/float_wav/float_wav_file.hpp"
#include "daw/core/process_temporary.hpp"
#include "korvanel/float_wav/staged_float_wav_file.hpp"

#include "daw/testing/command_output.hpp"
#include "daw/testing/ended_process.hpp"
#include "daw/testing/file_size_limit_child.hpp"
#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korvanel::float_wav {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, so comparisons with expected text fail
// instead of crashing.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Interleaved two-channel samples, hence twice the frames. Values climb from -0.5 (sample 0)
// through 0 (sample 500) to about 0.499 (sample 999) and repeat; neighbours differ, so a lost
// sample or swapped channels would show.
std::vector<float> ramp(std::size_t frames) {
    std::vector<float> samples(2 * frames);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 1000) / 1000.0f - 0.5f;
    return samples;
}

// Bare names, sorted because directory order is unspecified. Dot files are listed too, which is
// how a forgotten temporary is noticed.
std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
}

// Both containers give a file sox, ffprobe and libsndfile read as two-channel
// 32-bit float with every sample; short RF64 files are plain RIFF.
TEST(FloatWavFile, IndependentReadersSeeEveryFloatFrameOfBothContainers) {
    for (const FloatWavContainer container : {FloatWavContainer::Wav, FloatWavContainer::Rf64AutoDowngrade}) {
        daw::testing::TemporaryFolder folder("float-wav");
        const fs::path path = folder.path() / "out.wav";
        auto file = FloatWavFile::create_exclusive(path, 2, 44'100, container);
        ASSERT_TRUE(file) << file.error().text;
        const std::vector<float> samples = ramp(4'321);
        ASSERT_TRUE(file->append(samples));
        EXPECT_EQ(file->frames_written(), 4'321u);
        ASSERT_TRUE(file->finish());

        // The form name is at byte 0; a 4-byte size and "WAVE" follow, so the first chunk's name
        // starts at byte 12.
        EXPECT_EQ(contents(path).substr(0, 4), "RIFF");
        // An RF64 writer keeps room for the 64-bit sizes of a file past 4 GiB in
        // a "JUNK" chunk (its "ds64" then); a plain writer starts with "fmt ".
        EXPECT_EQ(contents(path).substr(12, 4), container == FloatWavContainer::Wav ? "fmt " : "JUNK");
        // The third value counts samples per channel: 4321 frames, not the 8642 floats passed in.
        EXPECT_EQ(daw::testing::soxi_and_ffprobe_description(path),
                  "2\n44100\n4321\n32\nFloating Point PCM\npcm_f32le,44100,2\n");
        SF_INFO info{};
        SNDFILE* read = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(read, nullptr);
        // Compares the sample encoding alone, leaving out the container bits.
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
        std::vector<float> back(samples.size());
        EXPECT_EQ(sf_readf_float(read, back.data(), 4'321), 4'321);
        sf_close(read);
        // Exact equality is right here, as 32-bit floats are stored without conversion.
        EXPECT_EQ(back, samples);
    }
}

TEST(FloatWavFile, AnExistingFileIsNeverReplaced) {
    daw::testing::TemporaryFolder folder("float-wav");
    const fs::path path = folder.path() / "taken.wav";
    put(path, "keep");
    auto file = FloatWavFile::create_exclusive(path, 2, 48'000, FloatWavContainer::Wav);
    ASSERT_FALSE(file);
    // The exact code matters, because staging retries on EEXIST and on nothing else.
    EXPECT_EQ(file.error().system_error, EEXIST);
    EXPECT_EQ(file.error().text, "File exists (os error 17)");
    EXPECT_EQ(contents(path), "keep");
}

TEST(StagedFloatWavFile, TheTargetChangesOnlyWhenACompleteFileIsCommitted) {
    daw::testing::TemporaryFolder folder("float-wav");
    const fs::path target = folder.path() / "mix.wav";
    put(target, "old mix");

    auto abandoned = StagedFloatWavFile::create(target, 2, 48'000, FloatWavContainer::Rf64AutoDowngrade);
    ASSERT_TRUE(abandoned);
    const std::string name = abandoned->temporary_path().filename().string();
    // Only the prefix is fixed: the number after the writer's mark depends on how many temporaries
    // this process has already named.
    EXPECT_TRUE(name.starts_with(".mix.wav.tmp-" + daw::core::process_writer_mark(::getpid()) + "-")) << name;
    EXPECT_EQ(abandoned->temporary_path().parent_path(), folder.path());
    ASSERT_TRUE(abandoned->append(ramp(100)));
    { StagedFloatWavFile dropped = std::move(*abandoned); }
    // The inner scope took over the writer and ended without `commit`, so its destructor removed
    // the temporary. The moved-from `abandoned` holds nothing more to remove.
    EXPECT_EQ(contents(target), "old mix");
    EXPECT_EQ(entries(folder.path()), std::vector<fs::path>{"mix.wav"});

    auto staged = StagedFloatWavFile::create(target, 2, 48'000, FloatWavContainer::Rf64AutoDowngrade);
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->append(ramp(100)));
    // The samples are in the temporary until `commit`, so the old text is still readable here.
    EXPECT_EQ(contents(target), "old mix");
    ASSERT_TRUE(staged->commit());
    EXPECT_EQ(entries(folder.path()), std::vector<fs::path>{"mix.wav"});
    // `ramp(100)` gives 200 floats, which soxi counts as 100 samples per channel.
    EXPECT_EQ(daw::testing::command_output("soxi -s '" + target.string() + "'"), "100\n");
}

// A render never destroys a folder, a FIFO or a device at its target, and
// a link to a file keeps being a link: the file it leads to gets the render.
TEST(StagedFloatWavFile, SpecialFilesAreRefusedBeforeAnythingIsWrittenAndLinksWrittenThrough) {
    daw::testing::TemporaryFolder folder("float-wav");
    fs::create_directory(folder.path() / "folder.wav");
    ASSERT_EQ(::mkfifo((folder.path() / "fifo.wav").c_str(), 0600), 0);
    // A link to a device is judged by what it leads to, not as a link.
    fs::create_symlink("/dev/null", folder.path() / "device.wav");
    struct Case {
        const char* name;
        int system_error;
        const char* text;
    };
    // A folder carries a real errno and its system text; the other kinds have no matching errno,
    // so they report 0 with a fixed text.
    for (const Case& c : {Case{"folder.wav", EISDIR, "Is a directory (os error 21)"},
                          Case{"fifo.wav", 0, "not a regular file"}, Case{"device.wav", 0, "not a regular file"}}) {
        auto staged = StagedFloatWavFile::create(folder.path() / c.name, 2, 48'000, FloatWavContainer::Wav);
        ASSERT_FALSE(staged) << c.name;
        EXPECT_EQ(staged.error().system_error, c.system_error) << c.name;
        EXPECT_EQ(staged.error().text, c.text) << c.name;
    }
    // The three entries are still there and no temporary was made beside them.
    EXPECT_EQ(entries(folder.path()), (std::vector<fs::path>{"device.wav", "fifo.wav", "folder.wav"}));

    fs::create_directory(folder.path() / "renders");
    put(folder.path() / "renders" / "real.wav", "old mix");
    fs::create_symlink(folder.path() / "renders" / "real.wav", folder.path() / "mix.wav");
    auto staged = StagedFloatWavFile::create(folder.path() / "mix.wav", 2, 48'000, FloatWavContainer::Wav);
    ASSERT_TRUE(staged) << staged.error().text;
    EXPECT_EQ(staged->temporary_path().parent_path(), folder.path() / "renders") << "beside the file replaced";
    ASSERT_TRUE(staged->append(ramp(100)));
    ASSERT_TRUE(staged->commit());
    // Renaming over the path as given would have replaced the link itself; `create` stores the
    // resolved path to prevent that.
    EXPECT_TRUE(fs::is_symlink(folder.path() / "mix.wav"));
    EXPECT_EQ(daw::testing::command_output("soxi -s '" + (folder.path() / "renders" / "real.wav").string() + "'"),
              "100\n");
}

// A render killed part-way leaves its temporary; the next render of that
// target removes it, and nothing of a live writer or another target.
TEST(StagedFloatWavFile, TheNextRenderOfATargetRemovesWhatAKilledOneLeft) {
    daw::testing::TemporaryFolder folder("float-wav");
    // The id of a process that has already ended, so temporaries marked with it count as
    // abandoned.
    const std::int64_t ended = daw::testing::ended_process_id();
    const auto temporary = [](const char* name, std::int64_t pid) {
        return daw::core::process_temporary_name(name, pid, 3);
    };
    put(folder.path() / temporary("mix.wav", ended), "cut");
    // The parent process is alive while the test runs, so its temporary must survive.
    put(folder.path() / temporary("mix.wav", ::getppid()), "still being written");
    put(folder.path() / temporary("other.wav", ended), "another target's");
    auto staged = StagedFloatWavFile::create(folder.path() / "mix.wav", 2, 48'000, FloatWavContainer::Wav);
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->commit());
    // Only the ended process's "mix.wav" temporary is gone. The dot sorts before letters, so both
    // remaining temporaries come ahead of "mix.wav".
    EXPECT_EQ(entries(folder.path()), (std::vector<fs::path>{temporary("mix.wav", ::getppid()),
                                                             temporary("other.wav", ended), "mix.wav"}));
}

// libsndfile tells a write cut short by a full disk or a size limit only by
// its count: its close still answers success.
TEST(StagedFloatWavFile, AWriteCutShortFailsAndLeavesTheOldFileWithoutATemporary) {
    daw::testing::TemporaryFolder folder("float-wav");
    const fs::path target = folder.path() / "mix.wav";
    put(target, "old mix");
    // The limit is 1,048,576 bytes. A block of 1024 frames is 2048 floats or 8192 bytes, so 128
    // blocks would fill it exactly; with the header also taking room, the 128th can't fit, well
    // before the loop's 1000.
    const std::string outcome = daw::testing::run_with_file_size_limit(1 << 20, [&]() -> std::string {
        auto staged = StagedFloatWavFile::create(target, 2, 48'000, FloatWavContainer::Rf64AutoDowngrade);
        if (!staged) return "create: " + staged.error().text;
        const std::vector<float> block = ramp(1024);
        for (int i = 0; i < 1000; ++i) {
            // Returning here destroys `staged`, which removes the temporary; the listing below
            // relies on that.
            if (auto written = staged->append(block); !written) return "append: " + written.error().text;
        }
        // Reaching this means the limit had no effect, and the text then fails the search for
        // "append: ".
        return "every write succeeded";
    });
    // The prefix shows that the failure came from a write and not from `create`.
    EXPECT_NE(outcome.find("append: "), std::string::npos) << outcome;
    // The system's wording for EFBIG, passed on through libsndfile's error text.
    EXPECT_NE(outcome.find("File too large"), std::string::npos) << outcome;
    EXPECT_EQ(contents(target), "old mix");
    EXPECT_EQ(entries(folder.path()), std::vector<fs::path>{"mix.wav"});
}

} // namespace
} // namespace korvanel::float_wav
