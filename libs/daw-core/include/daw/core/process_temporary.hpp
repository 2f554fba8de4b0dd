#pragma once
// Temporary files named after the process that writes them, so that one left
// behind by a process that died in the middle of a write (killed, crashed,
// the machine stopped) is told from one that a running process is still
// writing. Writers call `remove_dead_process_temporaries` for the target they are
// about to write, so each kill costs at most one leftover until that target is
// written again. Only names that a writer's own pattern recognises are
// removed, only regular files, and never one whose process is alive (this
// process included).
//
// A process id only says something about processes of this machine (its boot
// and process-id namespace): a folder shared with another machine or
// container holds temporaries whose ids mean nothing here. So a writer is
// marked "{pid}@{machine}", and only marks of this machine are judged; a bare
// "{pid}" of earlier versions is judged as before. A leftover of another
// machine, or of this one before it was restarted, stays. Any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace daw::core {

// 16 hexadecimal digits naming this machine's boot and process-id namespace.
[[nodiscard]] const std::string& this_machine_mark();

// "{pid}@{this_machine_mark()}": how a temporary names its writer.
[[nodiscard]] std::string process_writer_mark(std::int64_t pid);

// Whether the writer named by `mark` ("{pid}@{machine}", or a bare "{pid}")
// is known to have ended: false for anything else, for a writer of another
// machine, for this process, and for a process that runs under another user.
[[nodiscard]] bool writer_has_ended(std::string_view mark);

// ".{name}.tmp-{pid}@{machine}-{sequence}", the name of the one form most writers use.
[[nodiscard]] std::string process_temporary_name(std::string_view name, std::int64_t pid, std::uint64_t sequence);

// The writer mark in `entry` when it is ".{name}.tmp-{mark}-{sequence}".
[[nodiscard]] std::optional<std::string_view> process_temporary_writer(std::string_view entry, std::string_view name);

// The value of a process id written in decimal (1 to 2^31 - 1), or none.
[[nodiscard]] std::optional<std::int64_t> decimal_process_id(std::string_view digits) noexcept;

// Whether the process of that id has ended: never true for this process
// (whose other threads may be writing) or for one that runs under another user.
[[nodiscard]] bool process_has_ended(std::int64_t pid) noexcept;

// Removes each regular file of `folder` (never a link or a folder) whose name
// `stale` accepts. A folder that cannot be read, and files that cannot be
// removed, are passed over: the write that asks goes on either way.
void remove_files_named(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& stale);

// The ".{name}.tmp-{mark}-{sequence}" files of `folder` whose writer has ended.
void remove_dead_process_temporaries(const std::filesystem::path& folder, std::string_view name);

} // namespace daw::core
