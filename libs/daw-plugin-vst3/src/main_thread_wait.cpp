/*
 * Formats a duration as seconds with up to nine decimals, treating negative values as 0.
 */
#include "daw/plugin_vst3/main_thread_wait.hpp"

namespace daw::plugin_vst3 {

std::string display_elapsed(std::chrono::nanoseconds elapsed) {
    const auto count = elapsed.count() < 0 ? 0 : elapsed.count();
    std::string text = std::to_string(count / 1'000'000'000);
    if (const auto fraction = count % 1'000'000'000; fraction != 0) {
        std::string digits = std::to_string(fraction);
        // Leading zeros restore the place value: 1,050,000,000 ns leaves 50000000, padded to
        // 050000000 and trimmed to 05, giving "1.05s".
        digits.insert(0, 9 - digits.size(), '0');
        digits.erase(digits.find_last_not_of('0') + 1);
        text += '.' + digits;
    }
    return text + 's';
}

} // namespace daw::plugin_vst3
