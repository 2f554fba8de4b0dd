#pragma once
// The bound ARA session of a live bridge, tied to the main thread that bound
// it, and the slot it waits in until the bridge's coordinator takes it. Every
// use of the session checks that it runs on that thread: anywhere else is a
// broken invariant and stops the process, since the plug-in's document may
// only be touched there. Destroying a token closes its session, on that
// thread too. A token that must not be closed is quarantined instead. The
// slot may be used from any thread.

#include "daw/plugin_vst3/ara/session.hpp"

#include <memory>
#include <mutex>
#include <thread>

namespace daw::plugin_vst3 {

class AraMainThreadSessionToken {
public:
    // What the session is used for; names the broken invariant off the main thread.
    enum class Use { MusicalContextUpdate, ArchiveStore, Teardown };

    // Called on the main thread, whose id the token keeps.
    [[nodiscard]] static std::unique_ptr<AraMainThreadSessionToken> new_on_main_thread(AraBoundSession session);

    AraMainThreadSessionToken(const AraMainThreadSessionToken&) = delete;
    AraMainThreadSessionToken& operator=(const AraMainThreadSessionToken&) = delete;
    ~AraMainThreadSessionToken();

    // The session, on the token's thread only.
    [[nodiscard]] AraBoundSession& session(Use use);
    [[nodiscard]] std::thread::id thread() const noexcept { return thread_; }

private:
    AraMainThreadSessionToken(AraBoundSession session, std::thread::id thread)
        : session_(std::move(session)), thread_(thread) {}

    AraBoundSession session_;
    std::thread::id thread_;
};

// Holds at most one token; whoever takes it out owns it.
class AraSessionTokenSlot {
public:
    explicit AraSessionTokenSlot(std::unique_ptr<AraMainThreadSessionToken> token) : token_(std::move(token)) {}

    [[nodiscard]] std::unique_ptr<AraMainThreadSessionToken> take() {
        std::lock_guard lock(mutex_);
        return std::move(token_);
    }

private:
    std::mutex mutex_;
    std::unique_ptr<AraMainThreadSessionToken> token_;
};

} // namespace daw::plugin_vst3
