#pragma once
// Application folders below a temporary root for the library tests: the
// data and resource folders with their library roots and a folder outside
// every root; files are written and read with the media test helpers.
// Test support; one thread.

#include "korvanel/library/library_roots.hpp"

#include "korvanel/project_media/testing/media_tree.hpp"

#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvanel::library::testing {

namespace fs = std::filesystem;

using project_media::testing::read_file;
using project_media::testing::write_file;

class LibraryFolders : public ::testing::Test {
protected:
    daw::testing::TemporaryFolder root_{"korvanel-library"};
    fs::path data_ = root_.path() / "data";
    fs::path resources_ = root_.path() / "resources";
    fs::path outside_ = root_.path() / "outside";
    fs::path codes_ = data_ / "libs" / "codes";
    fs::path factory_codes_ = resources_ / "resources" / "libs" / "codes";
    shell::AppFolders folders_{data_, root_.path() / "cache", resources_};
    LibraryRoots roots_{folders_};
};

} // namespace korvanel::library::testing
