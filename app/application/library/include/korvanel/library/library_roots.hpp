#pragma once
// The folders whose files the user interface may read and write as text and
// in which it may create library folders: in the application data folder
// "libs/codes", "templates/projects", "templates/tracks" and
// "thumbnails/tracks"; the "libs/codes" of each project opened, saved or
// named in this run; and, for
// reading only, the factory "libs/codes" and "thumbnails/tracks" of the
// resource folder. A path is judged after resolving the symbolic links of its
// existing part, so a link cannot lead out; it must lie below a root (a
// folder created may be the root itself). One object for the application,
// shared by the command adapters; any thread.

#include "korvanel/shell/app_folders.hpp"

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace korvanel::library {

enum class LibraryAccess : unsigned char {
    read_file,     // strictly below any root
    write_file,    // strictly below a writable root
    create_folder, // a writable root or below it
};

class LibraryRoots {
public:
    explicit LibraryRoots(const shell::AppFolders& folders);

    // The application data and resource folders, or the text that says why
    // they cannot be named.
    [[nodiscard]] const shell::FolderResult& data_folder() const noexcept { return data_; }
    [[nodiscard]] const shell::FolderResult& resource_folder() const noexcept { return resources_; }

    // Makes a project's code folder writable. A relative folder names no
    // place of its own (it depends on the working folder) and is not added.
    void add_project_codes_dir(const std::filesystem::path& folder);

    // The path with its existing part's links resolved, when it lies where
    // `access` allows; else "path is outside the library folders: {path}".
    [[nodiscard]] std::expected<std::filesystem::path, std::string> confine(const std::filesystem::path& path,
                                                                           LibraryAccess access) const;

private:
    shell::FolderResult data_;
    shell::FolderResult resources_;
    std::vector<std::filesystem::path> writable_;
    std::vector<std::filesystem::path> read_only_;
    mutable std::mutex projects_mutex_;
    std::vector<std::filesystem::path> project_codes_dirs_;
};

} // namespace korvanel::library
