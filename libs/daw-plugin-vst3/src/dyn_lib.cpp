/*
 * Wraps dlopen, dlsym and dlclose for length-counted paths and names, copied here to gain a
 * terminating zero. Opening and lookup drain the pending error first, so text read afterwards
 * belongs to that call.
 */
#include "dyn_lib.hpp"

#include "utf8_text.hpp"

#include <dlfcn.h>

namespace daw::plugin_vst3::dyn_lib {

std::expected<void*, std::string> open(std::string_view path) {
    // c_str() would end at an inner zero, and the loader would open a shorter path than the caller
    // gave.
    if (const auto nul = path.find('\0'); nul != std::string_view::npos) {
        return std::unexpected("path contains nul: nul byte found in provided data at position: " +
                               std::to_string(nul));
    }
    const std::string terminated(path);
    (void)last_error();
    void* handle = ::dlopen(terminated.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::unexpected(last_error().value_or("dlopen returned null"));
    return handle;
}

void* sym(void* handle, std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return nullptr;
    const std::string terminated(name);
    (void)last_error();
    void* address = ::dlsym(handle, terminated.c_str());
    // The failure is reported as null alone, so its text is drained.
    if (address == nullptr) (void)last_error();
    return address;
}

std::optional<std::string> last_error() {
    const char* text = ::dlerror();
    if (text == nullptr) return std::nullopt;
    return lossy_utf8(text);
}

void close(void* handle) noexcept {
    if (handle != nullptr) ::dlclose(handle);
}

} // namespace daw::plugin_vst3::dyn_lib
