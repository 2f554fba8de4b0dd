/*
 * Turns the outcome of the application's capped file reader into the library's own: the bytes, or
 * one text per kind of failure.
 */
#include "bounded_read.hpp"

#include <cerrno>

namespace korvanel::library {

std::string file_too_large(std::uint64_t size, std::uint64_t limit) {
    return persistence::file_too_large(persistence::OversizedFile{size, limit, false});
}

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit,
                                                          persistence::OversizedFileText too_large) {
    auto bytes = persistence::read_bytes_with_size_cap(path, limit, too_large);
    if (bytes) return std::move(*bytes);
    // EINVAL is the reader's own refusal of a file that is not regular.
    if (bytes.error().os_error == EISDIR || bytes.error().os_error == EINVAL) return std::unexpected(kNotAFile);
    // What is left, the text made by `too_large` included, passes on as the reader worded it.
    return std::unexpected(std::move(bytes.error().message));
}

} // namespace korvanel::library
