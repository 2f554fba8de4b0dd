#pragma once
// Waits for a condition that another thread or process makes true, polling it;
// false if it still does not hold at the limit.

#include <chrono>
#include <thread>

namespace daw::testing {

template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace daw::testing
