#pragma once
// One loaded bundle: its library from Contents/x86_64-linux/ opened through
// the dynamic loader, its entry function run once, its plug-in factory (handed
// the host context when it offers IPluginFactory3); the operation lock
// serialises work on that factory. Opening fails with the detail of an I/O
// error and leaves nothing loaded. Dropping releases the factory and the host
// context, calls the exit function (when the entry ran) and closes the library.

#include "daw/plugin_vst3/abi/factory.hpp"
#include "daw/plugin_vst3/host_application.hpp"
#include "daw/plugin_vst3/vst_ref.hpp"

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace daw::plugin_vst3 {

// The folder inside Contents that holds the library for this machine.
inline constexpr const char* kBundleArchitectureFolder = "x86_64-linux";

// The library the loader opens for a bundle: <stem>.so in the architecture
// folder, else that folder's first regular file in listing order; nothing
// when the folder is missing or holds no file.
[[nodiscard]] std::optional<std::filesystem::path> locate_vst3_library(const std::filesystem::path& bundle_path);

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
    LoadedVst3Library(void* handle, abi::ModuleExitFunction exit, VstRef<abi::IPluginFactory> factory,
                      VstRef<HostApplication> host_context) noexcept;

    void* handle_;
    abi::ModuleExitFunction exit_;
    VstRef<abi::IPluginFactory> factory_;
    VstRef<HostApplication> host_context_; // what the factory was given, for as long as it lives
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
