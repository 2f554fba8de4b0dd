/*
 * Replaces a file through a temporary whose name carries the target's name, the process id and a
 * sequence number. The target is resolved first, temporaries of dead processes are removed next,
 * and only then is the new one written and put in place.
 */
#include "korvanel/persistence/process_temporary_replace.hpp"

#include "daw/core/process_temporary.hpp"
#include "daw/core/replacement_target.hpp"
#include "daw/core/utf8_text.hpp"

#include <unistd.h>

namespace korvanel::persistence {
namespace {

std::string temporary_name_part(const std::filesystem::path& target) {
    std::string name = target.filename().string();
    if (name.empty() || !daw::core::is_valid_utf8(name)) return "project.korvanel";
    return name;
}

} // namespace

std::string project_temporary_name(const std::filesystem::path& target, std::int64_t pid, std::uint64_t sequence) {
    return daw::core::process_temporary_name(temporary_name_part(target), pid, sequence);
}

std::expected<void, AtomicReplaceError> replace_through_process_temporary(const std::filesystem::path& target,
                                                                          std::string_view bytes,
                                                                          std::atomic<std::uint64_t>& sequence) {
    const auto resolved = daw::core::replacement_target(target);
    if (!resolved) return std::unexpected(AtomicReplaceError{AtomicReplaceStep::check_target, resolved.error()});
    // Taken from the resolved path, as the new temporary's name is, so cleanup looks for the same
    // name that later saves write.
    const std::string name = temporary_name_part(*resolved);
    daw::core::remove_dead_process_temporaries(resolved->parent_path(), name);
    // fetch_add gives concurrent callers sharing the counter different numbers, hence different
    // names.
    return atomic_file_replace(*resolved, project_temporary_name(*resolved, ::getpid(), sequence.fetch_add(1)), bytes);
}

} // namespace korvanel::persistence
