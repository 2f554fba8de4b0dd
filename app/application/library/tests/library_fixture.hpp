#pragma once
// Application folders below a temporary root for the library tests: the
// data and resource folders with their library roots, a folder outside every
// root, and small file helpers. Test support; one thread.

#include "korvanel/library/library_roots.hpp"

#include "daw/testing/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace korvanel::library::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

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
