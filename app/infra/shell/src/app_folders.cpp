/*
 * Works out the data, cache and resource folders from an environment lookup and the path of the
 * executable. Candidates are tried in a fixed order and the first usable one wins. Each folder
 * carries its own path or error text, so one that cannot be resolved leaves the others usable.
 * Nothing here creates a folder or checks that it exists.
 */
#include "korvanel/shell/app_folders.hpp"

#include <cstdlib>
#include <system_error>

namespace korvanel::shell {

namespace {

constexpr std::string_view kFolderName = "korvanel";

// A relative value counts as unset, so the caller moves on to its next candidate.
std::optional<std::filesystem::path> absolute_variable(const AppFolders::Environment& environment,
                                                       std::string_view name) {
    auto value = environment(name);
    if (!value || value->empty()) return std::nullopt;
    std::filesystem::path path(*value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

// Unlike the variables above, an override may be relative: with /tmp as the working directory,
// `data` becomes /tmp/data.
std::optional<std::filesystem::path> override_variable(const AppFolders::Environment& environment,
                                                       std::string_view name) {
    auto value = environment(name);
    if (!value || value->empty()) return std::nullopt;
    std::error_code error;
    auto path = std::filesystem::absolute(*value, error);
    if (error) return std::filesystem::path(*value);
    return path;
}

FolderResult user_folder(const AppFolders::Environment& environment, std::string_view override_name,
                         std::string_view xdg_name, std::string_view home_suffix, std::string_view what) {
    // An override is the folder itself, while the other two are bases that get the application's
    // name added: with only HOME=/home/u set, the data folder is /home/u/.local/share/korvanel.
    if (auto path = override_variable(environment, override_name)) return *path;
    if (auto base = absolute_variable(environment, xdg_name)) return *base / kFolderName;
    if (auto home = absolute_variable(environment, "HOME")) return *home / home_suffix / kFolderName;
    return std::unexpected("could not resolve the application " + std::string(what) + " folder: neither " +
                           std::string(xdg_name) + " nor HOME is set to an absolute path");
}

} // namespace

AppFolders AppFolders::resolve(const Environment& environment, const std::filesystem::path& executable) {
    AppFolders folders{
        user_folder(environment, "KORVANEL_DATA_DIR", "XDG_DATA_HOME", ".local/share", "data"),
        user_folder(environment, "KORVANEL_CACHE_DIR", "XDG_CACHE_HOME", ".cache", "cache"),
        std::unexpected(std::string()),
    };
    if (auto path = override_variable(environment, "KORVANEL_RESOURCE_DIR")) {
        folders.resources = *path;
    } else if (executable.has_parent_path() && executable.parent_path().has_parent_path()) {
        // Goes up from the binary's folder to its sibling: /opt/k/bin/app gives
        // /opt/k/share/korvanel. An empty path or a bare file name falls through to the error.
        folders.resources = executable.parent_path().parent_path() / "share" / kFolderName;
    } else {
        folders.resources = std::unexpected("could not resolve the application resource folder: the executable path `" +
                                            executable.string() + "` has no parent folder");
    }
    return folders;
}

AppFolders AppFolders::from_process() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return resolve(
        [](std::string_view name) -> std::optional<std::string> {
            const char* value = std::getenv(std::string(name).c_str());
            if (value == nullptr) return std::nullopt;
            return std::string(value);
        },
        error ? std::filesystem::path() : executable);
}

} // namespace korvanel::shell
