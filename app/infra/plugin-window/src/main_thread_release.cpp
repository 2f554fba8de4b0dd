/*
 * Keeps values alive until the process ends, in one list behind a mutex that is only ever added
 * to.
 */
#include "korvanel/plugin_window/main_thread_release.hpp"

#include <mutex>
#include <vector>

namespace korvanel::plugin_window {

namespace {

struct RetainedValues {
    std::mutex mutex;
    std::vector<std::shared_ptr<void>> values;
};

RetainedValues& retained_values() {
    // Made on first use. As it is never destroyed, the values' destructors do not run during
    // static destruction either.
    static RetainedValues* const retained = new RetainedValues; // never freed on purpose
    return *retained;
}

} // namespace

void retain_until_process_exit(std::shared_ptr<void> value) {
    RetainedValues& retained = retained_values();
    std::lock_guard lock(retained.mutex);
    retained.values.push_back(std::move(value));
}

std::size_t retained_until_process_exit() {
    RetainedValues& retained = retained_values();
    std::lock_guard lock(retained.mutex);
    return retained.values.size();
}

} // namespace korvanel::plugin_window
