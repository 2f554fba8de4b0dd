#pragma once
// Why a float WAV file could not be created, written or completed: the errno
// of a failed system call (0 when the writer itself refused) and the text
// shown to users. A plain value; callers put it into their own messages.

#include <string>

namespace korvanel::float_wav {

struct WavFileError {
    int system_error = 0; // errno, or 0 for the writer's own refusal
    std::string text;     // "{strerror} (os error {errno})", or the writer's message

    // The error of the failed system call `error`.
    [[nodiscard]] static WavFileError from_errno(int error);
};

} // namespace korvanel::float_wav
