#pragma once
// The form in which file operations report a failed system call: the
// toolkit's "{strerror} (os error {errno})". Pure; any thread.

#include "daw/core/system_error_text.hpp"

namespace korvanel::persistence {

using daw::core::system_error_text;

} // namespace korvanel::persistence
