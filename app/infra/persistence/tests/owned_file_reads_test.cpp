// Every file the application reads back from its own folders, or that the
// user opens as a project, goes through the bounded reader: a FIFO in its
// place is refused at once instead of blocking the command thread, and a
// device (here /dev/null behind a link) is refused instead of read.

#include "korvanel/persistence/autosave_store.hpp"
#include "korvanel/persistence/preferences_file.hpp"
#include "korvanel/persistence/project_files.hpp"
#include "korvanel/persistence/smf_file.hpp"

#include "scratch_folder.hpp"

#include "daw/testing/fifo_in_place.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace korvanel::persistence {
namespace {

using testing::ScratchFolder;

// The reader's error text, or "read" when it succeeded.
using Reader = std::function<std::string(const ScratchFolder& folder, const std::filesystem::path& file)>;

struct OwnedFile {
    const char* name;
    const char* file_name;
    Reader read;
    std::string refusal; // what the reader answers for a file that is not regular; {path} stands for the file
};

template <class T>
std::string or_read(const std::expected<T, std::string>& result) {
    return result ? "read" : result.error();
}

std::vector<OwnedFile> owned_files() {
    return {
        {"preferences", "preferences.json",
         [](const ScratchFolder&, const std::filesystem::path& file) {
             return or_read(load_preferences(file));
         },
         "read {path}: not a regular file"},
        {"project document", "song.korvanel",
         [](const ScratchFolder&, const std::filesystem::path& file) {
             return or_read(load_project(file.string(), {}));
         },
         "not a regular file"},
        {"autosave generation", "song.g1-0.korvanel.autosave",
         [](const ScratchFolder& folder, const std::filesystem::path&) {
             return or_read(load_autosave(folder.path(), "song", {}));
         },
         "autosave not found for song"},
        {"MIDI file", "song.mid",
         [](const ScratchFolder&, const std::filesystem::path& file) {
             return or_read(read_smf_bytes(file));
         },
         "not a regular file"},
    };
}

std::string with_path(std::string text, const std::filesystem::path& path) {
    if (const auto at = text.find("{path}"); at != std::string::npos) text.replace(at, 6, path.string());
    return text;
}

TEST(OwnedFileReads, AFifoInPlaceOfTheFileIsRefusedAtOnce) {
    for (const OwnedFile& owned : owned_files()) {
        SCOPED_TRACE(owned.name);
        const ScratchFolder folder;
        const daw::testing::FifoInPlace fifo(folder / owned.file_name);
        std::string answer;
        EXPECT_TRUE(fifo.ends_promptly([&] { answer = owned.read(folder, fifo.path()); }))
            << "the read waited for a writer";
        EXPECT_EQ(answer, with_path(owned.refusal, fifo.path()));
    }
}

TEST(OwnedFileReads, ADeviceBehindALinkIsRefusedUnread) {
    for (const OwnedFile& owned : owned_files()) {
        SCOPED_TRACE(owned.name);
        const ScratchFolder folder;
        const auto link = folder / owned.file_name;
        std::filesystem::create_symlink("/dev/null", link);
        EXPECT_EQ(owned.read(folder, link), with_path(owned.refusal, link));
    }
}

} // namespace
} // namespace korvanel::persistence
