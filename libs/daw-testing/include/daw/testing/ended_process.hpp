#pragma once
// The id of a process that has just ended (a child forked, exited at once and
// reaped), for tests of files named after a writer that died. Test support.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace daw::testing {

[[nodiscard]] inline std::int64_t ended_process_id() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

} // namespace daw::testing
