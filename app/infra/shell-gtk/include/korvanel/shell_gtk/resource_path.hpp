#pragma once
// Which file of the asset folder a "korvanel://localhost/..." request names.
// The path is percent-decoded here; the file it resolves to, symbolic links
// followed, must be a regular file inside the folder: "..", an absolute path
// or a link that leads out, a missing file and a folder all answer nothing
// (the scheme's 404). "/" names the start page. Pure apart from reading the
// file system.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvanel::shell_gtk {

[[nodiscard]] std::optional<std::filesystem::path> resolve_resource(const std::filesystem::path& asset_dir,
                                                                    std::string_view uri_path,
                                                                    std::string_view start_page);

// The one-line page shown for the start page ("/" or "/{start page}") when the
// folder has none, naming the folder; none for any other request.
[[nodiscard]] std::optional<std::string> missing_start_page(const std::filesystem::path& asset_dir,
                                                            std::string_view uri_path, std::string_view start_page);

// The content type a page's file is served with, by its extension.
[[nodiscard]] std::string_view resource_content_type(const std::filesystem::path& file);

} // namespace korvanel::shell_gtk
