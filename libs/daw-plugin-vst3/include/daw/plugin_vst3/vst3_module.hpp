#pragma once
// One loaded VST3 bundle: its library opened through the dynamic loader from
// <bundle>/Contents/x86_64-linux/, its module entry function run once, and its
// plug-in factory. Opening fails with the detail text of an I/O error and
// leaves nothing loaded. A `Vst3Module` is shared by the module cache and every
// user; its operation lock serialises work on the factory and on instances
// being set up. Dropping the library releases the factory, calls the module
// exit function (when the entry function ran) and closes the library.

#include "daw/plugin_vst3/abi/factory.hpp"
#include "daw/plugin_vst3/vst_ref.hpp"

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>

namespace daw::plugin_vst3 {

// The folder inside Contents that holds the library for this machine.
inline constexpr const char* kBundleArchitectureFolder = "x86_64-linux";

class LoadedVst3Library {
public:
    [[nodiscard]] static std::expected<LoadedVst3Library, std::string> open(const std::filesystem::path& bundle_path);

    LoadedVst3Library(LoadedVst3Library&& other) noexcept;
    LoadedVst3Library& operator=(LoadedVst3Library&&) = delete;
    LoadedVst3Library(const LoadedVst3Library&) = delete;
    ~LoadedVst3Library();

    [[nodiscard]] abi::IPluginFactory& factory() const noexcept { return *factory_.get(); }
    [[nodiscard]] void* handle() const noexcept { return handle_; }

private:
    LoadedVst3Library(void* handle, abi::ModuleExitFunction exit, VstRef<abi::IPluginFactory> factory) noexcept;

    void* handle_;
    abi::ModuleExitFunction exit_;
    VstRef<abi::IPluginFactory> factory_;
};

class Vst3Module {
public:
    explicit Vst3Module(LoadedVst3Library library) noexcept : library_(std::move(library)) {}

    // Held for the whole of an instantiation, a scan's factory reads or one
    // main-thread step of the ARA integration. Never taken while the module
    // cache is locked.
    [[nodiscard]] std::unique_lock<std::mutex> lock_operations() { return std::unique_lock(operations_); }

    [[nodiscard]] abi::IPluginFactory& factory() const noexcept { return library_.factory(); }
    [[nodiscard]] const LoadedVst3Library& library() const noexcept { return library_; }

private:
    LoadedVst3Library library_;
    std::mutex operations_;
};

} // namespace daw::plugin_vst3
