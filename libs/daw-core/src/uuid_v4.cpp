/*
 * Makes a random UUID as 36 lowercase characters, dropping the C terminator.
 */
#include "daw/core/uuid_v4.hpp"

#include <uuid/uuid.h>

namespace daw::core {

std::string new_uuid_v4() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[37];
    uuid_unparse_lower(uuid, text);
    return std::string(text, 36);
}

} // namespace daw::core
