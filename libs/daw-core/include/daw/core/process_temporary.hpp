#pragma once
// Temporary files named after the process that writes them, so that one left
// behind by a process that died in the middle of a write (killed, crashed,
// the machine stopped) is told from one that a running process is still
// writing. Writers call `remove_dead_process_temporaries` for the target they are
// about to write, so each kill costs at most one leftover until that target is
// written again. Only names that a writer's own pattern recognises are
// removed, only regular files, and never one whose process is alive (this
// process included). Any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace daw::core {

// ".{name}.tmp-{pid}-{sequence}", the name of the one form most writers use.
[[nodiscard]] std::string process_temporary_name(std::string_view name, std::int64_t pid, std::uint64_t sequence);

// The process id in `entry` when it is ".{name}.tmp-{pid}-{sequence}".
[[nodiscard]] std::optional<std::int64_t> process_temporary_pid(std::string_view entry, std::string_view name);

// The value of a process id written in decimal (1 to 2^31 - 1), or none.
[[nodiscard]] std::optional<std::int64_t> decimal_process_id(std::string_view digits) noexcept;

// Whether the process of that id has ended: never true for this process
// (whose other threads may be writing) or for one that runs under another user.
[[nodiscard]] bool process_has_ended(std::int64_t pid) noexcept;

// Removes each regular file of `folder` (never a link or a folder) whose name
// `stale` accepts. A folder that cannot be read, and files that cannot be
// removed, are passed over: the write that asks goes on either way.
void remove_files_named(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& stale);

// The ".{name}.tmp-{pid}-{sequence}" files of `folder` whose process has ended.
void remove_dead_process_temporaries(const std::filesystem::path& folder, std::string_view name);

} // namespace daw::core
