// The members of the parsed tree type and of its text writer, compiled once
// here; every other unit sees them declared by daw/core/json_error.hpp.
#include "daw/core/json_error.hpp"

template class nlohmann::basic_json<>;
template class nlohmann::detail::serializer<nlohmann::json>;
