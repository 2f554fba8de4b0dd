/*
 * Finds the shared library inside a VST3 bundle, opens it, runs its entry function and obtains its
 * plug-in factory. The result is one owner for the library handle, the exit function, the factory
 * and the host context. Each failure comes back as text, after undoing the steps already taken.
 * Teardown runs in the opposite direction, with the library closed last.
 */
#include "daw/plugin_vst3/vst3_module.hpp"

#include "dyn_lib.hpp"
#include "utf8_text.hpp"

#include <bit>
#include <optional>
#include <system_error>
#include <utility>

namespace daw::plugin_vst3 {

namespace fs = std::filesystem;

namespace {

// The bundle path as given, without a trailing separator, so that its last
// component names the bundle.
fs::path without_trailing_separator(const fs::path& path) {
    // "a/Synth.vst3/" has an empty filename, so its parent path "a/Synth.vst3" is used. Otherwise
    // the stem would be empty and no library name could be formed.
    return path.has_filename() || !path.has_parent_path() ? path : path.parent_path();
}

// The first name that resolves wins; null means that none did. The cast is unchecked, so the
// requested type has to match the exported function.
template <class Function>
Function find_function(void* handle, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (void* address = dyn_lib::sym(handle, name)) return std::bit_cast<Function>(address);
    }
    return nullptr;
}

} // namespace

std::optional<fs::path> locate_vst3_library(const fs::path& bundle_path) {
    const fs::path dir = without_trailing_separator(bundle_path) / "Contents" / kBundleArchitectureFolder;
    std::error_code error;
    if (!fs::is_directory(dir, error)) return std::nullopt;
    const std::string stem = without_trailing_separator(bundle_path).stem().string();
    // For "Synth.vst3" this looks for "Synth.so" first. An empty stem or one that is not valid
    // UTF-8 goes straight to the listing.
    if (!stem.empty() && is_valid_utf8(stem)) {
        fs::path named = dir / (stem + ".so");
        if (fs::exists(named, error)) return named;
    }
    fs::directory_iterator listing(dir, error);
    if (error) return std::nullopt;
    // Directory order is unspecified, so with several regular files and no match by name,
    // whichever is listed first is taken.
    for (const fs::directory_entry& entry : listing) {
        std::error_code entry_error;
        if (entry.is_regular_file(entry_error)) return entry.path();
    }
    return std::nullopt;
}

std::expected<LoadedVst3Library, std::string> LoadedVst3Library::open(const fs::path& bundle_path) {
    const std::string shown = lossy_utf8(bundle_path.native());
    const std::optional<fs::path> library = locate_vst3_library(bundle_path);
    if (!library) {
        return std::unexpected("VST3 bundle binary not found inside " + shown + ": expected Contents/" +
                               kBundleArchitectureFolder + "/<name>.so");
    }
    auto opened = dyn_lib::open(library->native());
    if (!opened) return std::unexpected("dlopen failed for " + lossy_utf8(library->native()) + ": " + opened.error());
    void* handle = *opened;

    // The Linux names first; the macOS names serve libraries built that way.
    const auto exit = find_function<abi::ModuleExitFunction>(handle, {"ModuleExit", "bundleExit", "BundleExit"});
    const auto entry = find_function<abi::ModuleEntryFunction>(handle, {"ModuleEntry", "bundleEntry", "BundleEntry"});
    // An entry function is optional, but one that returns false ends the load. The exit function
    // is not called then, as there is no successful entry to pair it with.
    if (entry != nullptr && !entry(handle)) {
        dyn_lib::close(handle);
        return std::unexpected("VST3 bundleEntry returned false for " + shown);
    }
    // Exit is kept only when an entry function ran, so the two calls stay paired.
    const abi::ModuleExitFunction kept_exit = entry != nullptr ? exit : nullptr;
    // Undoes a completed entry, then closes the library. It serves only the steps before the
    // factory is owned.
    const auto fail = [&](std::string text) {
        if (kept_exit != nullptr) kept_exit();
        dyn_lib::close(handle);
        return std::unexpected(std::move(text));
    };
    const auto get_factory = find_function<abi::GetPluginFactoryFunction>(handle, {"GetPluginFactory"});
    if (get_factory == nullptr) return fail("VST3 bundle missing GetPluginFactory symbol: " + shown);
    abi::IPluginFactory* factory = get_factory();
    if (factory == nullptr) return fail("GetPluginFactory returned null for " + shown);
    auto owned = VstRef<abi::IPluginFactory>::adopt(factory);
    // A factory that offers IPluginFactory3 may need the host before it can
    // describe or create its classes; what it answers does not stop the load.
    VstRef<HostApplication> host_context;
    if (const auto factory3 = query_interface<abi::IPluginFactory3>(factory)) {
        host_context = make_vst_object<HostApplication>();
        factory3->setHostContext(host_context.get());
    }
    return LoadedVst3Library(handle, kept_exit, std::move(owned), std::move(host_context));
}

LoadedVst3Library::LoadedVst3Library(void* handle, abi::ModuleExitFunction exit, VstRef<abi::IPluginFactory> factory,
                                     VstRef<HostApplication> host_context) noexcept
    : handle_(handle), exit_(exit), factory_(std::move(factory)), host_context_(std::move(host_context)) {}

// Clearing the source's exit function keeps its destructor from calling exit a second time.
LoadedVst3Library::LoadedVst3Library(LoadedVst3Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      exit_(std::exchange(other.exit_, nullptr)),
      factory_(std::move(other.factory_)),
      host_context_(std::move(other.host_context_)) {}

// The factory's code lives in the library, so its release has to come before exit and close. The
// host context goes after the factory, which may still use it until then.
LoadedVst3Library::~LoadedVst3Library() {
    factory_.reset();
    host_context_.reset();
    if (exit_ != nullptr) exit_();
    dyn_lib::close(handle_);
}

} // namespace daw::plugin_vst3
