/*
 * Writes one line to stderr with the dispatch error and the item count, assembled first so that it
 * goes out in a single write.
 */
#include "daw/audio_api/main_thread_retirement_queue.hpp"

#include <cstdio>
#include <string>

namespace daw::audio_api::detail {

void report_quarantined_items(std::string_view dispatch_error, std::size_t count) {
    std::string line = "[plugin-retire] main-thread dispatch failed (";
    line.append(dispatch_error);
    line += "); quarantining " + std::to_string(count) + " item(s)\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace daw::audio_api::detail
