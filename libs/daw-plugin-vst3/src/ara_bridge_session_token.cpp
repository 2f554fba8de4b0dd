/*
 * Ties a bound ARA session to the thread that wrapped it, by comparing thread ids on each access
 * and again on destruction.
 */
#include "daw/plugin_vst3/ara_bridge/session_token.hpp"

#include "daw/core/fatal_invariant.hpp"

#include <string_view>

namespace daw::plugin_vst3 {

namespace {

std::string_view off_thread_text(AraMainThreadSessionToken::Use use) {
    switch (use) {
    case AraMainThreadSessionToken::Use::MusicalContextUpdate:
        return "ARA musical-context update ran outside the session executor";
    case AraMainThreadSessionToken::Use::ArchiveStore: return "ARA archive store ran outside the session executor";
    // Teardown has no text of its own and leaves the switch for the general one below.
    case AraMainThreadSessionToken::Use::Teardown: break;
    }
    return "ARA session accessed outside its main-thread executor";
}

} // namespace

// The calling thread becomes the owner without a check, so call this only on the main thread.
std::unique_ptr<AraMainThreadSessionToken> AraMainThreadSessionToken::new_on_main_thread(AraBoundSession session) {
    return std::unique_ptr<AraMainThreadSessionToken>(
        new AraMainThreadSessionToken(std::move(session), std::this_thread::get_id()));
}

// An owner on another thread must quarantine the token, not drop it.
AraMainThreadSessionToken::~AraMainThreadSessionToken() {
    if (std::this_thread::get_id() != thread_) {
        core::fatal_invariant("ARA session closed outside its main-thread executor");
    }
}

AraBoundSession& AraMainThreadSessionToken::session(Use use) {
    if (std::this_thread::get_id() != thread_) core::fatal_invariant(off_thread_text(use));
    return session_;
}

} // namespace daw::plugin_vst3
