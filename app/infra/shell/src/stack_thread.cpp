/*
 * Runs a callable on a new POSIX thread with a chosen stack size and blocks until it returns. It
 * uses pthreads directly because std::thread has no stack size setting. The body is passed by
 * address, which holds because the join comes before the parameter dies.
 */
#include "korvanel/shell/stack_thread.hpp"

#include <cstring>
#include <pthread.h>

namespace korvanel::shell {

namespace {
extern "C" void* run_body(void* argument) {
    (*static_cast<std::move_only_function<void()>*>(argument))();
    return nullptr;
}
} // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          std::move_only_function<void()> body) {
    pthread_attr_t attributes;
    if (const int failed = pthread_attr_init(&attributes); failed != 0) return std::unexpected(std::strerror(failed));
    // These calls return the error number rather than setting errno. A refused size skips the
    // creation but still reaches the destroy call.
    int failed = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread{};
    if (failed == 0) failed = pthread_create(&thread, &attributes, run_body, &body);
    pthread_attr_destroy(&attributes);
    if (failed != 0) return std::unexpected(std::strerror(failed));
    pthread_join(thread, nullptr);
    return {};
}

} // namespace korvanel::shell
