#pragma once
// The one check of a path a command takes from outside: a relative path names
// a place that depends on the folder the process happened to start in, so it
// is refused before anything is read or written, with "{what} must be
// absolute: {path}"; a path holding a NUL character would be cut there by
// every system call, naming another file than the one asked for, so it is
// refused first, with "{what} contains a NUL character: {path}" (the NUL shown
// as \0). `read_absolute_path` is the same check as a JSON reader, for command
// arguments and the fields of argument records ("path must be absolute: {}").
// Pure functions, any thread.

#include "daw/core/json_read.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace daw::core {

[[nodiscard]] std::expected<void, std::string> require_absolute_path(std::string_view what, std::string_view path);

// Only the NUL check: for paths that may be relative to a folder of the caller's.
[[nodiscard]] std::expected<void, std::string> require_no_nul(std::string_view what, std::string_view path);

// A JSON string holding an absolute path.
[[nodiscard]] json::ReadResult<std::string> read_absolute_path(const json::Value& value,
                                                               const json::ReadContext& context);

} // namespace daw::core
