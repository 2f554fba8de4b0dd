// The bridge WAV file in temporary project folders: its bytes as independent
// readers see them, reuse, replacement, refused paths and entries, a folder
// swapped for a link between the checks and the write, and a write that fails
// on a full disk.

#include "korvanel/filesystem/ara_bridge_media.hpp"

#include "daw/testing/command_output.hpp"
#include "daw/testing/file_size_limit_child.hpp"
#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/stat.h>

namespace korvanel::filesystem {
namespace {

using Kind = PrepareSilentWavError::Kind;

// A file that cannot be opened reads as an empty string, so callers compare the size or contents
// rather than rely on an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    // The cast to an unsigned byte comes first: where char is signed, 0x80 would otherwise widen
    // to 0xFFFFFF80 and spoil the higher bytes.
    for (std::size_t byte = 0; byte < 4; ++byte) value |= std::uint32_t(std::uint8_t(bytes[at + byte])) << (8 * byte);
    return value;
}

std::uint16_t u16_at(const std::string& bytes, std::size_t at) {
    return std::uint16_t(std::uint8_t(bytes[at]) | (std::uint8_t(bytes[at + 1]) << 8));
}

// The members are initialised in the order declared, and each path builds on the ones before it,
// so the order must stay. The project file is only named and never created, and "audio" is missing
// until `prepare` or a test's own setup makes it.
struct Project {
    daw::testing::TemporaryFolder folder{"korvanel-bridge-media"};
    fs::path file = folder.path() / "Song.korvanel";
    fs::path bridge_folder = folder.path() / "audio" / "ara-bridge";
    fs::path destination = bridge_folder / "b.wav";

    [[nodiscard]] std::expected<SilentBridgeWav, PrepareSilentWavError> prepare(
        std::uint32_t rate = 48'000, const BeforeBridgeMediaWrite& before_write = {}) const {
        return prepare_silent_bridge_wav(file, "ara-bridge/b.wav", rate, before_write);
    }
};

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to make the comparison
    // stable.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SilentBridgeWav, IsOneSecondOfStereoFloatSilenceWithTheFortyFourByteHeader) {
    Project project;
    const auto written = project.prepare();
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ(*written, (SilentBridgeWav{project.destination, false}));
    const std::string bytes = read_file(project.destination);
    // The sizes are written out as numbers instead of calling `silent_bridge_wav_bytes`, so the
    // layout is checked independently of the code that produces it: 48000 frames of 8 bytes are
    // 384000.
    ASSERT_EQ(bytes.size(), 44u + 384'000u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(bytes, 4), 36u + 384'000u);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(bytes, 16), 16u);
    EXPECT_EQ(u16_at(bytes, 20), 3u);
    EXPECT_EQ(u16_at(bytes, 22), 2u);
    EXPECT_EQ(u32_at(bytes, 24), 48'000u);
    EXPECT_EQ(u32_at(bytes, 28), 384'000u);
    EXPECT_EQ(u16_at(bytes, 32), 8u);
    EXPECT_EQ(u16_at(bytes, 34), 32u);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32_at(bytes, 40), 384'000u);
    // Silence is all zero bytes in this format, so a single nonzero byte after the header would
    // fail here.
    EXPECT_EQ(bytes.find_first_not_of('\0', 44), std::string::npos);
}

// soxi warns about the short fmt chunk of a float file; the readings count.
TEST(SilentBridgeWav, IndependentReadersSeeTheRateChannelsAndLength) {
    // Both tools are looked for before anything is written; if one is missing the whole test is
    // skipped, not just its half.
    for (const char* tool : {"/usr/bin/soxi", "/usr/bin/ffprobe"}) {
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    }
    for (const std::uint32_t rate : {8'000u, 44'100u, 384'000u}) {
        SCOPED_TRACE(rate);
        // A new project for each rate, so that each file is written from nothing and not over the
        // previous one.
        Project project;
        ASSERT_TRUE(project.prepare(rate));
        // The quotes keep the shell from splitting the path; they hold as long as it contains no
        // single quote.
        const std::string quoted = "'" + project.destination.string() + "'";
        EXPECT_EQ(daw::testing::command_output("/usr/bin/soxi -c " + quoted + " 2>/dev/null"), "2\n");
        EXPECT_EQ(daw::testing::command_output("/usr/bin/soxi -r " + quoted + " 2>/dev/null"),
                  std::to_string(rate) + "\n");
        // This is the number of samples per channel, which equals the rate because the file lasts
        // one second.
        EXPECT_EQ(daw::testing::command_output("/usr/bin/soxi -s " + quoted + " 2>/dev/null"),
                  std::to_string(rate) + "\n");
        EXPECT_EQ(daw::testing::command_output("/usr/bin/soxi -e " + quoted + " 2>/dev/null"),
                  "Floating Point PCM\n");
        EXPECT_EQ(daw::testing::command_output(
                      "/usr/bin/ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration -of "
                      "csv=p=0 " +
                      quoted),
                  "pcm_f32le," + std::to_string(rate) + ",2,1.000000\n");
    }
}

TEST(SilentBridgeWav, AnIdenticalFileIsReusedAndADifferentOneReplaced) {
    Project project;
    ASSERT_TRUE(project.prepare());
    struct stat first {};
    ASSERT_EQ(::stat(project.destination.c_str(), &first), 0);

    const auto again = project.prepare();
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_TRUE(again->reused);
    struct stat second {};
    ASSERT_EQ(::stat(project.destination.c_str(), &second), 0);
    // A replacement by rename would bring a different inode, and rewriting the same file would
    // move its modification time. Checking both rules out either kind of write.
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_EQ(second.st_mtim.tv_sec, first.st_mtim.tv_sec);
    EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);

    const auto other_rate = project.prepare(44'100);
    ASSERT_TRUE(other_rate) << other_rate.error().display();
    EXPECT_FALSE(other_rate->reused);
    EXPECT_EQ(read_file(project.destination), silent_bridge_wav_bytes(44'100));
    // The listing also shows that the replacement's temporary name was renamed away and not left
    // beside the file.
    EXPECT_EQ(names_in(project.bridge_folder), std::vector<std::string>{"b.wav"}) << "no temporary left";
}

// Links and other entries on the way or at the destination are refused with
// the path that holds them; nothing is written outside the project.
TEST(SilentBridgeWav, RefusesLinksAndOtherEntriesOnTheWay) {
    daw::testing::TemporaryFolder outside("korvanel-outside");
    // Each case sets up one obstacle in a fresh project and names the path the error must carry.
    // That path is the entry in the way, which for the folder cases is not the destination.
    const struct {
        const char* name;
        std::function<void(const Project&)> arrange;
        std::function<fs::path(const Project&)> refused;
    } cases[] = {
        {"bridge folder is a link",
         [&](const Project& p) {
             fs::create_directories(p.bridge_folder.parent_path());
             fs::create_directory_symlink(outside.path(), p.bridge_folder);
         },
         [](const Project& p) { return p.bridge_folder; }},
        {"audio folder is a link",
         [&](const Project& p) { fs::create_directory_symlink(outside.path(), p.folder.path() / "audio"); },
         [](const Project& p) { return p.folder.path() / "audio"; }},
        {"audio is a file",
         [](const Project& p) { std::ofstream(p.folder.path() / "audio") << "x"; },
         [](const Project& p) { return p.folder.path() / "audio"; }},
        {"destination is a directory", [](const Project& p) { fs::create_directories(p.destination); },
         [](const Project& p) { return p.destination; }},
        {"destination is a link",
         [&](const Project& p) {
             fs::create_directories(p.bridge_folder);
             // The link dangles, as no "b.wav" exists outside. Only a check of the link itself
             // notices it; one that followed it would report nothing there, and the destination
             // would seem free.
             fs::create_symlink(outside.path() / "b.wav", p.destination);
         },
         [](const Project& p) { return p.destination; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Project project;
        c.arrange(project);
        const auto written = project.prepare();
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind, Kind::UnsafeDestination);
        EXPECT_EQ(written.error().display(), "unsafe project media destination path: " + c.refused(project).string());
        // `outside` is shared by all the cases, so anything written through a link would show up
        // here.
        EXPECT_TRUE(fs::is_empty(outside.path()));
    }
}

// The bridge folder swapped for a link to a folder outside the project after
// every check passed: the write refuses to follow it.
TEST(SilentBridgeWav, AFolderSwappedForALinkAfterTheChecksDoesNotLeadOutside) {
    daw::testing::TemporaryFolder outside("korvanel-outside");
    Project project;
    // The callback runs after the second round of checks, so only the descriptor walk in
    // `write_atomic` is left to notice the swap. The real folder is moved aside rather than
    // deleted, so that it can be inspected afterwards.
    const auto written = project.prepare(48'000, [&] {
        fs::rename(project.bridge_folder, project.bridge_folder.parent_path() / "moved");
        fs::create_directory_symlink(outside.path(), project.bridge_folder);
    });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(), "unsafe project media destination path: " + project.bridge_folder.string());
    EXPECT_TRUE(fs::is_empty(outside.path()));
    // The walk fails before a temporary file is created, so the folder moved aside stays empty
    // too.
    EXPECT_TRUE(fs::is_empty(project.bridge_folder.parent_path() / "moved"));
}

TEST(SilentBridgeWav, RefusesProjectPathsRelativePathsAndRatesItCannotWrite) {
    Project project;
    const std::string root = project.folder.path().string();
    // Each row breaks one rule and keeps the other arguments valid, so the expected message can
    // come only from that rule.
    const struct {
        const char* name;
        fs::path project_file;
        fs::path relative;
        std::uint32_t rate;
        std::string display;
    } cases[] = {
        {"relative project", "Song.korvanel", "ara-bridge/b.wav", 48'000,
         "invalid project path: an absolute project file path is required"},
        {"dot in the project", root + "/./Song.korvanel", "ara-bridge/b.wav", 48'000,
         "invalid project path: the project file path must be normalized and include a file name"},
        {"dot-dot in the project", root + "/x/../Song.korvanel", "ara-bridge/b.wav", 48'000,
         "invalid project path: the project file path must be normalized and include a file name"},
        {"project folder only", root + "/", "ara-bridge/b.wav", 48'000,
         "invalid project path: the project file path must be normalized and include a file name"},
        {"NUL in the project", root + std::string("/Song\0.korvanel", 15), "ara-bridge/b.wav", 48'000,
         "invalid project path: the project file path contains a NUL character: " + root + "/Song\\0.korvanel"},
        {"empty relative", root + "/Song.korvanel", "", 48'000, "unsafe project media relative path: "},
        {"absolute relative", root + "/Song.korvanel", "/tmp/b.wav", 48'000,
         "unsafe project media relative path: /tmp/b.wav"},
        {"escaping relative", root + "/Song.korvanel", "../b.wav", 48'000,
         "unsafe project media relative path: ../b.wav"},
        {"relative without folder", root + "/Song.korvanel", "b.wav", 48'000,
         "unsafe project media relative path: b.wav"},
        {"rate beyond 32-bit sizes", root + "/Song.korvanel", "ara-bridge/b.wav", 536'870'907,
         "invalid bridge media sample rate: 536870907"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto written = prepare_silent_bridge_wav(c.project_file, c.relative, c.rate);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().display(), c.display);
    }
    // None of the refusals may leave a trace on disk. This includes "b.wav" without a folder,
    // which is turned down only once folder creation has begun its checks.
    EXPECT_FALSE(fs::exists(project.folder.path() / "audio"));
}

// A disk that fills up while the temporary file is written: the old file
// stays as it was and no temporary file is left.
TEST(SilentBridgeWav, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    Project project;
    // The old file has 64044 bytes, below the limit used next, and its different rate forces the
    // second call to write instead of reusing it.
    ASSERT_TRUE(project.prepare(8'000));
    const std::string old = read_file(project.destination);
    // The new file needs 384044 bytes, so the limit of 100000 is hit partway through and the
    // failure comes from `write_all` after part of the data was taken.
    const std::string answer = daw::testing::run_with_file_size_limit(100'000, [&] {
        const auto written = project.prepare(48'000);
        return written ? std::string("written") : written.error().display();
    });
    // Only the start is compared, because the pid and the counter at the end of the temporary name
    // differ from run to run.
    EXPECT_TRUE(answer.starts_with("write temporary bridge media " + project.bridge_folder.string() + "/.b.wav.tmp-"))
        << answer;
    EXPECT_NE(answer.find("File too large"), std::string::npos) << answer;
    // The old contents survive because the destination name is touched only by the rename, which
    // is not reached here.
    EXPECT_EQ(read_file(project.destination), old);
    EXPECT_EQ(names_in(project.bridge_folder), std::vector<std::string>{"b.wav"});
}

} // namespace
} // namespace korvanel::filesystem
