#pragma once
// Test support for the ARA shim: the fake ARA plug-in's script, call log and
// what it read back from the host, a companion instance of an ARA test bundle
// (or a private copy of one) with them, a recorder of the playback requests the
// shim forwards, and a session that runs its three teardown phases and
// closes when it goes out of scope.

#include "daw/plugin_vst3/ara/ara_vst3_shim.h"

#include "ara_fake_control.h"
#include "test_bundle_ids.h"
#include "test_bundles.hpp"
#include "test_instances.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace daw::plugin_vst3::testing {

// An edit of the default (zeroed) script.
using AraScriptEdit = std::function<void(DtpAraScript&)>;

inline DtpAraScript ara_script(const AraScriptEdit& edit) {
    DtpAraScript script{};
    if (edit) edit(script);
    return script;
}

// The fake ARA plug-in's controls in an ARA bundle (or a private copy of
// one), found in the module the host's cache loaded; the script is reset.
class AraFakeControls {
public:
    explicit AraFakeControls(const fs::path& bundle) {
        if (auto loaded = process_module_cache()->load(bundle); !loaded) {
            ADD_FAILURE() << loaded.error().display();
            return;
        }
        const fs::path library = bundle / "Contents" / "x86_64-linux" / (bundle.stem().string() + ".so");
        void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) {
            ADD_FAILURE() << "the host did not load " << library;
            return;
        }
        reset_ = reinterpret_cast<DtpAraResetFn>(::dlsym(handle, "dtp_ara_reset"));
        configure_ = reinterpret_cast<DtpAraConfigureFn>(::dlsym(handle, "dtp_ara_configure"));
        call_log_ = reinterpret_cast<DtpAraCallLogFn>(::dlsym(handle, "dtp_ara_call_log"));
        read_tempo_ = reinterpret_cast<DtpAraReadTempoFn>(::dlsym(handle, "dtp_ara_read_tempo"));
        read_bars_ = reinterpret_cast<DtpAraReadBarsFn>(::dlsym(handle, "dtp_ara_read_bars"));
        read_samples_ = reinterpret_cast<DtpAraReadSamplesFn>(::dlsym(handle, "dtp_ara_read_samples"));
        reader_stats_ = reinterpret_cast<DtpAraReaderStatsFn>(::dlsym(handle, "dtp_ara_reader_stats"));
        ::dlclose(handle); // the module cache keeps it loaded
        if (reset_ == nullptr || configure_ == nullptr || call_log_ == nullptr || read_tempo_ == nullptr ||
            read_bars_ == nullptr || read_samples_ == nullptr || reader_stats_ == nullptr) {
            ADD_FAILURE() << "no fake ARA controls in " << library;
            return;
        }
        reset_();
    }

    void configure(const DtpAraScript& script) const { configure_(&script); }
    void reset() const { reset_(); }

    // The fake's calls since the last reset, one per line.
    [[nodiscard]] std::vector<std::string> calls() const {
        std::string text(call_log_(nullptr, 0), '\0');
        call_log_(text.data(), text.size() + 1);
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    [[nodiscard]] std::size_t count(std::string_view call) const {
        std::size_t n = 0;
        for (const auto& line : calls()) n += line == call ? 1 : 0;
        return n;
    }
    // The first word of every call, the call's name.
    [[nodiscard]] std::vector<std::string> call_names() const {
        std::vector<std::string> names;
        for (const auto& line : calls()) names.push_back(line.substr(0, line.find(' ')));
        return names;
    }

    // What the fake last read through the host's content and audio readers.
    [[nodiscard]] std::vector<DtpAraTempoEntry> tempo_read() const {
        std::vector<DtpAraTempoEntry> entries(read_tempo_(nullptr, 0));
        read_tempo_(entries.data(), entries.size());
        return entries;
    }
    [[nodiscard]] std::vector<DtpAraBarSignature> bars_read() const {
        std::vector<DtpAraBarSignature> bars(read_bars_(nullptr, 0));
        read_bars_(bars.data(), bars.size());
        return bars;
    }
    [[nodiscard]] std::vector<float> samples_read(std::uint32_t channel) const {
        std::vector<float> samples(read_samples_(channel, nullptr, 0));
        read_samples_(channel, samples.data(), samples.size());
        return samples;
    }
    [[nodiscard]] DtpAraReaderStats reader_stats() const {
        DtpAraReaderStats stats{};
        reader_stats_(&stats);
        return stats;
    }

private:
    DtpAraResetFn reset_ = nullptr;
    DtpAraConfigureFn configure_ = nullptr;
    DtpAraCallLogFn call_log_ = nullptr;
    DtpAraReadTempoFn read_tempo_ = nullptr;
    DtpAraReadBarsFn read_bars_ = nullptr;
    DtpAraReadSamplesFn read_samples_ = nullptr;
    DtpAraReaderStatsFn reader_stats_ = nullptr;
};

// One companion of an ARA bundle, loaded through the host's module cache,
// with the fake plug-in's controls.
class AraCompanion : public AraFakeControls {
public:
    // `bundle` is a built bundle's folder or a copy of one.
    explicit AraCompanion(const fs::path& bundle)
        : AraFakeControls(bundle),
          instance_(make_instance(plugin_api::PluginIdentifier::vst3(bundle.string(), hex_of(DTP_PLAIN_EFFECT_CID)))) {}
    explicit AraCompanion(const char* bundle_name) : AraCompanion(test_bundle(bundle_name)) {}

    [[nodiscard]] void* component() const { return instance_ ? &instance_->component() : nullptr; }

private:
    std::unique_ptr<Vst3PluginInstance> instance_;
};

// The playback requests a session forwarded, from whichever thread.
class PlaybackRecorder {
public:
    struct Request {
        std::int32_t kind;
        double first;
        double second;
        friend bool operator==(const Request&, const Request&) = default;
        friend void PrintTo(const Request& request, std::ostream* out) {
            *out << "(" << request.kind << ", " << request.first << ", " << request.second << ")";
        }
    };

    static void record(void* context, std::int32_t kind, double first, double second) {
        auto* recorder = static_cast<PlaybackRecorder*>(context);
        {
            std::lock_guard lock(recorder->mutex_);
            recorder->requests_.push_back({kind, first, second});
        }
        recorder->arrived_.notify_all();
    }

    // The requests once `count` arrived, or what arrived within a generous wait.
    [[nodiscard]] std::vector<Request> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return requests_.size() >= count; });
        return requests_;
    }

    [[nodiscard]] std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Request> requests_;
};

// An opened probe session that runs phases 1, 2 and 3 and closes when it
// goes out of scope; one whose close is refused is kept reachable for the
// rest of the process, as a quarantined session is.
class ProbeSessionHandle {
public:
    ProbeSessionHandle() = default;
    explicit ProbeSessionHandle(DawPluginVst3AraProbeSession* session) : session_(session) {}
    ProbeSessionHandle(ProbeSessionHandle&& other) noexcept : session_(std::exchange(other.session_, nullptr)) {}
    ProbeSessionHandle& operator=(ProbeSessionHandle&& other) noexcept {
        if (this != &other) {
            close();
            session_ = std::exchange(other.session_, nullptr);
        }
        return *this;
    }
    ~ProbeSessionHandle() { close(); }

    [[nodiscard]] DawPluginVst3AraProbeSession* get() const { return session_; }
    // Hands the session over without closing it.
    [[nodiscard]] DawPluginVst3AraProbeSession* release() { return std::exchange(session_, nullptr); }
    explicit operator bool() const { return session_ != nullptr; }

    // Runs the phases and closes; the close code (1 keeps the session).
    std::int32_t close() {
        if (session_ == nullptr) return 0;
        daw_plugin_vst3_ara_prepare_companion_destroy(session_);
        daw_plugin_vst3_ara_destroy_document_controller_before_companion(session_);
        daw_plugin_vst3_ara_release_companion_entry_points(session_);
        const std::int32_t closed = daw_plugin_vst3_ara_close_probe_session(session_);
        if (closed != 0) {
            static auto* const kept = new std::vector<DawPluginVst3AraProbeSession*>();
            kept->push_back(session_);
        }
        session_ = nullptr;
        return closed;
    }

private:
    DawPluginVst3AraProbeSession* session_ = nullptr;
};

struct OpenedProbe {
    std::int32_t code = 0;
    DawPluginVst3AraProbeReport report{};
    ProbeSessionHandle session;
};

inline OpenedProbe open_probe(void* component, PlaybackRecorder& recorder) {
    OpenedProbe opened;
    DawPluginVst3AraProbeSession* session = nullptr;
    opened.code = daw_plugin_vst3_ara_open_probe_session(component, &opened.report, &session, &recorder,
                                                         &PlaybackRecorder::record);
    opened.session = ProbeSessionHandle(session);
    return opened;
}

} // namespace daw::plugin_vst3::testing
