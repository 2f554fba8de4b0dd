// The process-wide factory runtime table: each ARA factory is initialized
// once for any number of overlapping sessions and uninitialized when the last
// of them lets go. The plug-in runs initialize and uninitialize while the
// table's mutex is held. Table and mutex are never destroyed, so a session a
// detached thread closes late still finds them.

#include "ara_shim_probe_session.hpp"

#include <mutex>
#include <type_traits>
#include <unordered_map>

namespace daw::plugin_vst3::ara_shim {

namespace {

struct FactoryRuntimeState {
    std::uint64_t sessions = 0;
    // The plug-in keeps this cell's address as its assert-function address
    // for as long as the factory is initialized, so it lives in its own
    // heap cell, never inside a container that moves its elements.
    std::unique_ptr<ara::ARAAssertFunction> assert_function;
};

using FactoryRuntimeTable = std::unordered_map<const ara::ARAFactory*, FactoryRuntimeState>;

static_assert(std::is_trivially_destructible_v<std::mutex>, "the mutex must outlive every static destructor");
constinit std::mutex gFactoryRuntimeMutex;

FactoryRuntimeTable& factory_runtimes() {
    static FactoryRuntimeTable* const gFactoryRuntimes = new FactoryRuntimeTable();
    return *gFactoryRuntimes;
}

} // namespace

bool retainFactoryRuntime(ProbeSession& session) noexcept {
    const ara::ARAFactory* factory = session.factory;
    if (factory == nullptr || factory->initializeARAWithConfiguration == nullptr) return false;
    std::lock_guard lock(gFactoryRuntimeMutex);
    FactoryRuntimeTable& runtimes = factory_runtimes();
    try {
        auto found = runtimes.find(factory);
        if (found == runtimes.end()) {
            auto assert_function = std::make_unique<ara::ARAAssertFunction>(nullptr);
            found = runtimes.emplace(factory, FactoryRuntimeState{0, std::move(assert_function)}).first;
            const ara::ARAInterfaceConfiguration configuration{sizeof(ara::ARAInterfaceConfiguration),
                                                               ara::kARAAPIGeneration_2_0_Final,
                                                               found->second.assert_function.get()};
            try {
                factory->initializeARAWithConfiguration(&configuration);
            } catch (...) {
                runtimes.erase(found);
                return false;
            }
        }
        ++found->second.sessions;
    } catch (...) {
        return false;
    }
    session.runtime_retained = true;
    session.report.flags |= DAW_PLUGIN_VST3_ARA_FLAG_FACTORY_RUNTIME_RETAINED;
    return true;
}

void releaseFactoryRuntime(ProbeSession& session) noexcept {
    if (!session.runtime_retained) return;
    session.runtime_retained = false;
    std::lock_guard lock(gFactoryRuntimeMutex);
    FactoryRuntimeTable& runtimes = factory_runtimes();
    const auto found = runtimes.find(session.factory);
    if (found == runtimes.end()) return;
    if (found->second.sessions > 1) {
        --found->second.sessions;
        return;
    }
    if (session.factory->uninitializeARA != nullptr) {
        try {
            session.factory->uninitializeARA();
        } catch (...) {
            // The factory is forgotten either way; a later session initializes it anew.
        }
    }
    runtimes.erase(found);
}

} // namespace daw::plugin_vst3::ara_shim
