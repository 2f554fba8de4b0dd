#pragma once
// A libjack client that another library opens inside this process (the MIDI
// library's JACK MIDI clients). libjack keeps one state for the whole
// process: an open waits for as long as any other open or close, and the
// first open after a server shut a client down frees every client still open.
// So such a client is opened and closed through the back end's registry of
// clients: its open is refused while a call to a stalled server is left
// behind and has the same time limit as the back end's own, and after a
// server shut down it is closed with them, before an open could free it
// under its owner. Control threads only.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace daw::audio_jack {

class JackForeignClient {
public:
    struct Entry;

    // Runs `open`, which opens the library's client, as one of this process's
    // JACK opens; `close` closes it and runs once: at `close()`, or when a
    // server shut down. When `open` outlasts the time limit, the error says so
    // and `close` runs on its thread once it ends. The error is the reason
    // text; `open` reports its own failures through what it captures.
    [[nodiscard]] static std::expected<JackForeignClient, std::string> open(std::string_view name,
                                                                            std::move_only_function<void()> open,
                                                                            std::move_only_function<void()> close);
    JackForeignClient(JackForeignClient&& other) noexcept = default;
    JackForeignClient& operator=(JackForeignClient&&) = delete;
    ~JackForeignClient() { close(); }
    // Within the time limit; a close that outlasts it is left behind.
    void close() noexcept;

    // Runs `call` with the client held open and answers true, or answers
    // false once the client is closed. Never from inside `call`.
    bool use(const std::function<void()>& call);

private:
    explicit JackForeignClient(std::shared_ptr<Entry> entry) noexcept : entry_(std::move(entry)) {}
    std::shared_ptr<Entry> entry_;
};

} // namespace daw::audio_jack
