#pragma once
// Random (version 4) UUIDs in their 36-character lower-case text form, for
// project, session and instance ids. Drawn from the system's random source
// through libuuid; any thread.

#include <string>

namespace daw::core {

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", y one of 8, 9, a, b.
[[nodiscard]] std::string new_uuid_v4();

} // namespace daw::core
