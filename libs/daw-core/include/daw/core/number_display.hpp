#pragma once
// The display form of numbers in error and diagnostic texts: the shortest
// decimal that reads back to the same value at the number's own width, never in
// exponent notation ("0.5", "-1", "1000000", "0.0000001"), and "NaN", "inf",
// "-inf" for non-finite values. JSON output has its own form (json_write.hpp).

#include <string>

namespace daw::core {

[[nodiscard]] std::string display_number(double value);
[[nodiscard]] std::string display_number(float value);

} // namespace daw::core
