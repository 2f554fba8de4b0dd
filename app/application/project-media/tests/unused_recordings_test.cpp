// The unused-take scan and the deletion of takes over a real recordings
// folder: capitals, sub-folders, links inside and around it, and the lines
// each refusal or failure writes.

#include "korvanel/project_media/unused_recordings.hpp"

#include "korvanel/project_media/testing/media_tree.hpp"

#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>

namespace korvanel::project_media {
namespace {

namespace fs = std::filesystem;

using testing::listing_order;
using testing::ref;
using testing::tree_of;
using testing::write_file;

// Lists the takes in a recordings folder that no reference uses, and deletes takes by path, on
// real files so that links, times and system errors are genuine. Paths are given relative to the
// audio folder and start with "recordings/". Listing leaves the files untouched; deletion returns
// how many entries went and writes a line to stderr for each path it refused or failed on. The
// tests check those lines word for word and then look at what remains on disk.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
    // The first entry is the access time, which is left alone; the second is the modification
    // time.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    // The time is set on a link itself, not on its target. A failure ends this helper but not the
    // calling test.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<std::string> paths_of(const std::vector<UnusedRecordingEntry>& entries) {
    std::vector<std::string> paths;
    for (const auto& entry : entries) paths.push_back(entry.path);
    return paths;
}

// An application audio folder whose "recordings" holds takes, and a folder
// beside it that nothing may delete from.
class UnusedRecordingsTest : public ::testing::Test {
protected:
    daw::testing::TemporaryFolder root{"korvanel-recordings"};
    // These paths are built from root and from one another, so their order of declaration matters.
    // The audio and recordings folders are not created here; tests that need them do so.
    fs::path audio = root.path() / "audio";
    fs::path recordings = audio / "recordings";
    fs::path outside = root.path() / "outside";

    void SetUp() override { write_file(outside / "keep.wav", "outside"); }

    // Runs the deletion with stderr captured, and replaces the previous contents of lines.
    // GoogleTest allows one stderr capture at a time, so a caller must not have its own open.
    std::uint64_t deleted(const std::vector<std::string>& paths, std::string& lines) {
        ::testing::internal::CaptureStderr();
        const std::uint64_t count = delete_recordings(audio, paths);
        lines = ::testing::internal::GetCapturedStderr();
        return count;
    }
};

TEST_F(UnusedRecordingsTest, AMissingFolderHasNoUnusedTakes) {
    EXPECT_TRUE(scan_unused_recordings(audio, {}).empty());
    // Now the audio folder exists but "recordings" does not, and the take lying beside it must not
    // be listed.
    fs::create_directories(audio);
    write_file(audio / "take.wav", "not in recordings");
    EXPECT_TRUE(scan_unused_recordings(audio, {}).empty());
}

TEST_F(UnusedRecordingsTest, ListsTopLevelWavFilesNoPathProtectsNewestFirst) {
    write_file(recordings / "used.wav", "used");
    write_file(recordings / "TAKE.WAV", "capitals");
    write_file(recordings / "mixed.Wav", "mixed");
    write_file(recordings / "notes.txt", "not audio");
    // A folder whose name ends in .wav is no take, and the file inside it is not at the top level.
    write_file(recordings / "sub.wav" / "inner.wav", "in a sub-folder");
    // The entry's path is text that also goes into JSON; this name is left out of the list.
    write_file(recordings / std::string("bad-\xff.wav"), "name is not UTF-8");
    fs::create_symlink(outside / "keep.wav", recordings / "linked.wav");
    // A link with no target is left out, while the link to an existing file above is listed.
    fs::create_symlink(outside / "gone.wav", recordings / "dangling.wav");
    set_mtime(recordings / "TAKE.WAV", 1700000000, 987654321);
    set_mtime(recordings / "mixed.Wav", 1700000500);
    // A time before 1970 is reported as 0. The target's much later time, set next, would move the
    // link to the top if it were used instead.
    set_mtime(recordings / "linked.wav", -20);
    set_mtime(outside / "keep.wav", 1800000000);

    // A "project" reference with the take's path protects it as well as an
    // "app" one; the lower-case spelling does not protect "TAKE.WAV".
    const auto entries = scan_unused_recordings(
        audio, {ref("project", "recordings/used.wav"), ref("app", "recordings/take.wav"), ref("app", "TAKE.WAV")});
    const std::string link_target = (outside / "keep.wav").string();
    // TAKE.WAV stays listed because one reference differs in case and the other lacks
    // "recordings/". Its time of 1700000000 s and 987654321 ns is cut, not rounded, to
    // 1700000000987 ms. A link's size is the length of its target path.
    EXPECT_EQ(entries, (std::vector<UnusedRecordingEntry>{
                           {"recordings/mixed.Wav", 5, 1700000500000},
                           {"recordings/TAKE.WAV", 8, 1700000000987},
                           // The link's own size and time: it is the entry that would be deleted.
                           {"recordings/linked.wav", link_target.size(), 0},
                       }));
    EXPECT_EQ(daw::core::json::to_compact_json(entries.front()),
              R"({"path":"recordings/mixed.Wav","sizeBytes":5,"modifiedEpochMs":1700000500000})");
}

// Writes the lowest byte first, as RIFF needs: 48'000 is 0xBB80, so a width of 4 gives 80 BB 00
// 00. Bits beyond the width are dropped.
std::string le_bytes(std::uint32_t value, int width) {
    std::string bytes;
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    return bytes;
}

// A stereo float WAV of `frames` frames whose RIFF and data sizes say
// `counted` frames, followed by `after`.
std::string float_wav(std::uint32_t frames, std::uint32_t counted, const std::string& after) {
    // The RIFF size leaves out its own 8-byte header: 4 bytes for "WAVE", 24 for the fmt chunk and
    // 8 for the data header make 36, plus 8 bytes per counted frame. A count of 2 gives 52.
    std::string file = "RIFF" + le_bytes(36 + counted * 8, 4) + "WAVE" + "fmt " + le_bytes(16, 4) + le_bytes(3, 2) +
                       le_bytes(2, 2) + le_bytes(48'000, 4) + le_bytes(384'000, 4) + le_bytes(8, 2) +
                       le_bytes(32, 2) + "data" + le_bytes(counted * 8, 4);
    // The real length follows frames and not counted, so float_wav(5, 2, ...) holds 40 sample
    // bytes under a header that claims 16.
    file.append(frames * 8, '\x01');
    return file + after;
}

// Listing reads the folder only: takes a crash cut and files whose data is
// followed by chunks the RIFF size leaves out keep every byte and their times.
TEST_F(UnusedRecordingsTest, TheScanWritesNothing) {
    // The first file ends in 3 bytes of an unfinished frame, and the second has a header claiming
    // no data at all. The JUNK chunk says 7 bytes but carries 8, because RIFF pads odd chunks to
    // an even length.
    const std::map<std::string, std::string> files{
        {"cut.wav", float_wav(5, 2, "\x01\x01\x01")},
        {"never-checkpointed.wav", float_wav(5, 0, "")},
        {"list-after-data.wav", float_wav(3'000, 3'000, "LIST" + le_bytes(792, 4) + std::string(792, 't'))},
        {"junk-after-data.wav", float_wav(3'000, 3'000, "JUNK" + le_bytes(7, 4) + std::string(8, '\0'))},
    };
    for (const auto& [name, bytes] : files) {
        write_file(recordings / name, bytes);
        // Writing would change the time, so it is set afterwards. The nanoseconds expose a rewrite
        // that restores only whole seconds or milliseconds.
        set_mtime(recordings / name, 1700000000, 123456789);
    }
    ::testing::internal::CaptureStderr();
    const auto entries = scan_unused_recordings(audio, {});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // All four files are listed, so the scan did meet them before their bytes and times are
    // compared.
    EXPECT_EQ(entries.size(), files.size());
    for (const auto& [name, bytes] : files) {
        EXPECT_EQ(testing::read_file(recordings / name), bytes) << name;
        struct stat info {};
        ASSERT_EQ(::stat((recordings / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mtim.tv_sec, 1700000000) << name;
        EXPECT_EQ(info.st_mtim.tv_nsec, 123456789) << name;
    }
}

TEST_F(UnusedRecordingsTest, TakesOfTheSameTimeKeepTheirListingOrder) {
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"}) {
        write_file(recordings / name, name);
        set_mtime(recordings / name, 1600000000);
    }
    // One second newer, so c.wav must lead; the other four tie.
    set_mtime(recordings / "c.wav", 1600000001);
    std::vector<std::string> expected{"recordings/c.wav"};
    // The order of a folder listing depends on the file system, so the expected order is taken
    // from the folder itself. Ties must keep it, which an unstable sort would not ensure.
    for (const std::string& name : listing_order(recordings)) {
        if (name.ends_with(".wav") && name != "c.wav") expected.push_back("recordings/" + name);
    }
    EXPECT_EQ(paths_of(scan_unused_recordings(audio, {})), expected);
}

TEST_F(UnusedRecordingsTest, DeletesOnlyFilesInsideTheRecordingsFolder) {
    for (const char* name : {"a.wav", "b.wav", "c.wav", "sub/d.wav", "keep.wav"}) write_file(recordings / name, name);
    fs::create_symlink(outside / "keep.wav", recordings / "link.wav");
    fs::create_directories(recordings / "folder.wav");

    std::string lines;
    // A doubled slash and a "." inside the path are accepted. The five counted are a, b, c, sub/d
    // and the link; a failure does not stop the paths after it.
    const std::uint64_t count = deleted({"recordings/a.wav", "recordings//b.wav", "recordings/./c.wav",
                                         "recordings/sub/d.wav", "recordings/link.wav", "recordings/gone.wav",
                                         "recordings/", "recordings/folder.wav"},
                                        lines);
    EXPECT_EQ(count, 5u);
    // "recordings/" passes the path check and fails only at the deletion, because it names a
    // folder. Lines follow the order of the input.
    EXPECT_EQ(lines, "[project-media] delete failed: " + (recordings / "gone.wav").string() +
                         " — No such file or directory (os error 2)\n"
                         "[project-media] delete failed: " +
                         (audio / "recordings/").string() +
                         " — Is a directory (os error 21)\n"
                         "[project-media] delete failed: " +
                         (recordings / "folder.wav").string() + " — Is a directory (os error 21)\n");
    // Deleting sub/d.wav leaves its emptied folder in place.
    EXPECT_EQ(tree_of(root.path()), (std::map<std::string, std::string>{{"audio", "dir"},
                                                                         {"audio/recordings", "dir"},
                                                                         {"audio/recordings/folder.wav", "dir"},
                                                                         {"audio/recordings/keep.wav", "file:keep.wav"},
                                                                         {"audio/recordings/sub", "dir"},
                                                                         {"outside", "dir"},
                                                                         {"outside/keep.wav", "file:outside"}}))
        << "the link went, its target stayed";
}

TEST_F(UnusedRecordingsTest, PathsThatLeaveTheFolderAreRefusedUncounted) {
    write_file(recordings / "take.wav", "take");
    write_file(audio / "take.wav", "beside recordings");
    fs::create_symlink(outside, recordings / "link");
    write_file(recordings / "file", "a file, not a folder");

    // Some of these name a real take, such as the absolute path and "./recordings/take.wav", and
    // are still refused for their form. The length of 25 keeps the bytes after the embedded NUL;
    // without it the string would end at "recordings/take.wav", an ordinary path that would be
    // deleted.
    const std::vector<std::string> refused{
        "../outside/keep.wav",
        (recordings / "take.wav").string(),
        "Recordings/take.wav",
        "recordings/../take.wav",
        "recordings/x/../../take.wav",
        "recordings",
        "./recordings/take.wav",
        std::string("recordings/take.wav\0../x", 25),
        "recordings/link/keep.wav", // through a link to an outside folder
    };
    std::string lines;
    EXPECT_EQ(deleted(refused, lines), 0u);
    std::string expected;
    // The refusal repeats the path exactly as passed, bytes after the NUL included.
    for (const std::string& path : refused) expected += "[project-media] refuse to delete unsafe path: " + path + "\n";
    EXPECT_EQ(lines, expected);

    // A file where a folder should be is no link: an ordinary failure.
    EXPECT_EQ(deleted({"recordings/file/take.wav"}, lines), 0u);
    EXPECT_EQ(lines, "[project-media] delete failed: " + (recordings / "file/take.wav").string() +
                         " — Not a directory (os error 20)\n");
    // These three files are what the refused paths could have reached.
    EXPECT_TRUE(fs::exists(recordings / "take.wav"));
    EXPECT_TRUE(fs::exists(audio / "take.wav"));
    EXPECT_TRUE(fs::exists(outside / "keep.wav"));
}

TEST_F(UnusedRecordingsTest, ALinkedRecordingsFolderRefusesEveryPath) {
    fs::create_directories(audio);
    // The recordings folder is itself the link here, so each path below it would lead outside.
    fs::create_symlink(outside, recordings);
    // Listing reads through the link; deleting never writes through it.
    EXPECT_EQ(paths_of(scan_unused_recordings(audio, {})), std::vector<std::string>{"recordings/keep.wav"});

    std::string lines;
    // With a real folder "recordings/" fails as a directory; through a link it is refused before
    // any deletion is tried.
    EXPECT_EQ(deleted({"recordings/keep.wav", "recordings/"}, lines), 0u);
    EXPECT_EQ(lines, "[project-media] refuse to delete unsafe path: recordings/keep.wav\n"
                     "[project-media] refuse to delete unsafe path: recordings/\n");
    EXPECT_TRUE(fs::exists(outside / "keep.wav"));
    // The link standing in for the folder must survive too.
    EXPECT_TRUE(fs::is_symlink(recordings));
}

TEST_F(UnusedRecordingsTest, AMissingFolderFailsEachPath) {
    std::string lines;
    // The audio folder does not exist either. A well-formed path gets the system's error, while
    // "../a.wav" is still refused for its form.
    EXPECT_EQ(deleted({"recordings/a.wav", "../a.wav"}, lines), 0u);
    EXPECT_EQ(lines, "[project-media] delete failed: " + (recordings / "a.wav").string() +
                         " — No such file or directory (os error 2)\n"
                         "[project-media] refuse to delete unsafe path: ../a.wav\n");
}

} // namespace
} // namespace korvanel::project_media
