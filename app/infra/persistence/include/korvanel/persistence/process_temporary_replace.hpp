#pragma once
// Crash-safe replacement of a user's file (atomic_file_replace.hpp) through a
// temporary named after this process, ".{name}.tmp-{pid}-{sequence}" beside
// the file really replaced (a link's target), the name being that file's own,
// or "project.korvanel" when it is missing or not UTF-8. Before writing, the
// temporaries of that same name that processes no longer alive left behind
// (killed in the middle of a write) are removed; nothing else is. Any thread;
// callers serialise replacements of one target.

#include "korvanel/persistence/atomic_file_replace.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvanel::persistence {

[[nodiscard]] std::string project_temporary_name(const std::filesystem::path& target, std::int64_t pid,
                                                 std::uint64_t sequence);

// The sequence number is taken from `sequence` (fetch-and-add), the writer's own counter.
[[nodiscard]] std::expected<void, AtomicReplaceError> replace_through_process_temporary(
    const std::filesystem::path& target, std::string_view bytes, std::atomic<std::uint64_t>& sequence);

} // namespace korvanel::persistence
