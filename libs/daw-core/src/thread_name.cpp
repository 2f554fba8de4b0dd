/*
 * Keeps the full role of each thread in thread-local storage and gives the system a shortened
 * copy.
 */
#include "daw/core/thread_name.hpp"

#include <pthread.h>

namespace daw::core {

namespace {
// Linux takes 15 bytes plus the terminator and rejects a longer name outright, so it is cut first.
constexpr std::size_t kOsThreadNameMax = 15;
thread_local std::string t_role;
} // namespace

void set_current_thread_role(std::string_view role) {
    t_role.assign(role);
    const std::string os_name(role.substr(0, kOsThreadNameMax));
    pthread_setname_np(pthread_self(), os_name.c_str());
}

const std::string& current_thread_role() noexcept { return t_role; }

std::string current_os_thread_name() {
    char buffer[kOsThreadNameMax + 1] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
    return buffer;
}

} // namespace daw::core
