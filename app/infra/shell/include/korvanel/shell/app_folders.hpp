#pragma once
// The three folders of the application. Data: KORVANEL_DATA_DIR, else
// $XDG_DATA_HOME/korvanel, else $HOME/.local/share/korvanel. Cache:
// KORVANEL_CACHE_DIR, else $XDG_CACHE_HOME/korvanel, else $HOME/.cache/korvanel.
// Resources: KORVANEL_RESOURCE_DIR, else share/korvanel beside the folder of
// the executable. A relative XDG variable is ignored, as the XDG rules say.
// Resolving creates nothing. Pure values once resolved; any thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvanel::shell {

using FolderResult = std::expected<std::filesystem::path, std::string>;

struct AppFolders {
    FolderResult data;
    FolderResult cache;
    FolderResult resources;

    // The variable's value, or nothing when it is unset.
    using Environment = std::function<std::optional<std::string>(std::string_view name)>;

    [[nodiscard]] static AppFolders resolve(const Environment& environment,
                                            const std::filesystem::path& executable);
    // From the process environment and /proc/self/exe.
    [[nodiscard]] static AppFolders from_process();
};

} // namespace korvanel::shell
