#pragma once
// Test support for readers that must never wait: a FIFO without a writer in
// place of a file, where an ordinary open blocks until a writer comes.
// `ends_promptly` runs a call on a thread of its own; when the call has not
// returned within the patience given, the FIFO is opened for writing once and
// closed, which lets a call blocked on it end, and the answer is false. One
// test thread.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace daw::testing {

class FifoInPlace {
public:
    explicit FifoInPlace(std::filesystem::path path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << path_;
    }
    ~FifoInPlace() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    FifoInPlace(const FifoInPlace&) = delete;
    FifoInPlace& operator=(const FifoInPlace&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

    template <class Call>
    bool ends_promptly(Call&& call, std::chrono::seconds patience = std::chrono::seconds(10)) const {
        auto running = std::async(std::launch::async, std::forward<Call>(call));
        if (running.wait_for(patience) == std::future_status::ready) {
            running.get();
            return true;
        }
        // A reader blocked in its open counts as one, so this open succeeds.
        const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
        running.get();
        return false;
    }

private:
    std::filesystem::path path_;
};

} // namespace daw::testing
