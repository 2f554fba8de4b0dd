/*
 * Maps the path of a page request to a file in the asset folder and names its content type. The
 * path is percent-decoded, joined to the folder and made canonical, and only then checked for
 * lying inside, so dot segments and symbolic links are judged by where they really lead. When the
 * start page itself is absent, a small HTML page can be produced instead.
 */
#include "korvanel/shell_gtk/resource_path.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <utility>

namespace korvanel::shell_gtk {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// None for a broken escape or a NUL, which no file name holds.
std::optional<std::string> percent_decoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must exist: "%4" has size 2, so 0 + 2 >= 2 refuses it. "%41" passes and
            // gives 4 * 16 + 1 = 65, the letter A.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hex_digit(text[i + 1]);
            const int low = hex_digit(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (c == '\0') return std::nullopt;
        decoded.push_back(c);
    }
    return decoded;
}

// Compares whole path components, so /srv/application is not inside /srv/app although the text
// begins alike. Both paths must already be canonical. Passing both end iterators lets `file` be
// shorter than `root`.
bool inside(const std::filesystem::path& root, const std::filesystem::path& file) {
    return std::mismatch(root.begin(), root.end(), file.begin(), file.end()).first == root.end();
}

} // namespace

// Expects the path still percent-encoded, since it decodes once itself. The start page name is put
// in after decoding and is used literally.
std::optional<std::filesystem::path> resolve_resource(const std::filesystem::path& asset_dir, std::string_view uri_path,
                                                      std::string_view start_page) {
    if (!uri_path.starts_with('/')) return std::nullopt;
    auto relative = percent_decoded(uri_path.substr(1));
    if (!relative) return std::nullopt;
    if (relative->empty()) *relative = start_page;
    std::error_code error;
    // The root is made canonical too; if the asset folder is reached through a link, its
    // unresolved name would not match the resolved file.
    const auto root = std::filesystem::canonical(asset_dir, error);
    if (error) return std::nullopt;
    // An absolute name replaces the root here; the containment check refuses it.
    const auto file = std::filesystem::canonical(root / *relative, error);
    // canonical fails for a file that does not exist. The regular-file test also turns away
    // folders, among them the root itself, which counts as inside.
    if (error || !inside(root, file) || !std::filesystem::is_regular_file(file, error)) return std::nullopt;
    return file;
}

std::optional<std::string> missing_start_page(const std::filesystem::path& asset_dir, std::string_view uri_path,
                                              std::string_view start_page) {
    // The comparison uses the path as sent, without decoding. An error from exists counts as a
    // missing page.
    const bool names_start_page = uri_path == "/" || (uri_path.starts_with('/') && uri_path.substr(1) == start_page);
    std::error_code error;
    if (!names_start_page || std::filesystem::exists(asset_dir / start_page, error)) return std::nullopt;
    std::string folder;
    // The folder name lands in HTML text, so characters that would start a tag or an entity are
    // escaped.
    for (const char c : asset_dir.string()) {
        switch (c) {
        case '<': folder += "&lt;"; break;
        case '>': folder += "&gt;"; break;
        case '&': folder += "&amp;"; break;
        default: folder += c;
        }
    }
    return "<!doctype html><meta charset=\"utf-8\"><p>No user interface in " + folder + ": " + std::string(start_page) +
           " is missing.</p>\n";
}

std::string_view resource_content_type(const std::filesystem::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
        {".html", "text/html"},          {".htm", "text/html"},
        {".js", "text/javascript"},      {".mjs", "text/javascript"},
        {".css", "text/css"},            {".json", "application/json"},
        {".map", "application/json"},    {".svg", "image/svg+xml"},
        {".png", "image/png"},           {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},         {".ico", "image/x-icon"},
        {".wasm", "application/wasm"},   {".woff2", "font/woff2"},
        {".woff", "font/woff"},          {".txt", "text/plain"},
    }};
    // Lower-casing lets "LOGO.PNG" match ".png". Only the last extension counts, so "a.tar.gz" is
    // looked up as ".gz" and falls through to the generic type.
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : kTypes) {
        if (extension == known) return type;
    }
    return "application/octet-stream";
}

} // namespace korvanel::shell_gtk
