#pragma once
// The way to the main (event-loop) thread: whether the caller is on it, and a
// job posted to run there on a later turn of the loop. Any thread may call both;
// `dispatch` never waits for the job and fails with a text when the loop is gone.

#include <expected>
#include <functional>
#include <string>

namespace daw::audio_api {

using MainThreadJob = std::move_only_function<void()>;

class MainThreadDispatcher {
public:
    virtual ~MainThreadDispatcher() = default;
    [[nodiscard]] virtual bool is_main_thread() const = 0;
    virtual std::expected<void, std::string> dispatch(MainThreadJob job) = 0;
};

} // namespace daw::audio_api
