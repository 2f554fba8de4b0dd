#pragma once
// The JSON text of a float at its own width: the shortest decimal that reads
// back to the same value, a whole value with ".0" ("0.0", "-0.0", "120.0");
// exponent form with a signed exponent and no leading zeros ("1e+16",
// "2.5e-7") for doubles of magnitude at least 1e16 or below 1e-5 and for floats
// of magnitude at least 1e13 or below 1e-6; "null" for a non-finite value.
// Pure functions, any thread. Also the form of a number found in a reading
// error: the same digits never in exponent form, and "NaN", "inf", "-inf".

#include <string>

namespace daw::core::json {

void append_json_number(std::string& out, double value);
void append_json_number(std::string& out, float value);

// "1000000000000000000000000000000000000000.0", "0.0000001", "14.0", "inf".
void append_plain_number(std::string& out, double value);

[[nodiscard]] std::string format_json_number(double value);
[[nodiscard]] std::string format_json_number(float value);

} // namespace daw::core::json
