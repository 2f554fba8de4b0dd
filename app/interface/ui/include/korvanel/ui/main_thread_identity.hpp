#pragma once
// The identity of the main thread as a dispatcher captured it: the thread
// that built the dispatcher, which the setup step runs on the loop thread.

#include <thread>

namespace korvanel::ui {

class MainThreadIdentity {
public:
    // The calling thread.
    MainThreadIdentity() noexcept : id_(std::this_thread::get_id()) {}
    [[nodiscard]] bool is_current() const noexcept { return std::this_thread::get_id() == id_; }

private:
    std::thread::id id_;
};

} // namespace korvanel::ui
