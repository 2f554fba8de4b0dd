#pragma once
// The ARA shim's inside: one probe session (`ProbeSession`) with the records
// the host tables serve, the four static host tables, the musical context
// checks and the process-wide factory runtime table. Session functions run on
// the main thread; the host tables run on any plug-in thread and read only
// what the session publishes atomically, without a lock: the musical context
// as one immutable snapshot, the samples through a pointer list that is never
// freed while the session lives, and the active archive reader and writer.

#include "daw/plugin_vst3/abi/ara.hpp"
#include "daw/plugin_vst3/ara/ara_vst3_shim.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace daw::plugin_vst3::ara_shim {

namespace ara = abi::ara;

// ------------------------------------------------------------------ limits

inline constexpr std::size_t kFactoryMetadataBudget = 1'048'576;
// A factory string must end within this many bytes (so it is at most one
// byte shorter).
inline constexpr std::size_t kFactoryStringScanLimit = 65'536;
inline constexpr std::size_t kMaxCompatibleArchiveIds = 4'096;
inline constexpr std::uint32_t kKnownRoleMask = 7;
inline constexpr char kProbeDocumentName[] = "DAW ARA capability probe";
inline constexpr std::uint32_t kMusicalContextMaxEntries = 4'096;

// --------------------------------------------------------- host-side records

// Where the playback controller's requests go.
struct PlaybackRequestTarget {
    void* context = nullptr;
    DawPluginVst3AraPlaybackRequestFn callback = nullptr;
};

// One revision of the musical context as the content readers serve it. Never
// changed once published: an update publishes a new one.
struct MusicalContextStorage {
    std::uint64_t revision = 0;
    std::vector<ara::ARAContentTempoEntry> tempo_entries;
    std::vector<ara::ARAContentBarSignature> bar_signatures;
    bool valid = false;
};

// The session's current musical context storage, replaced whole on the main
// thread and read from any thread without a lock. A reader counts itself in
// flight while it reads; a replaced storage is freed by a later publish that
// finds no reader in flight, or with the publication. (The standard library's
// atomic shared_ptr of g++ 12 spins on a lock bit and leaves it after a load
// with relaxed order, which races with the next store.)
class PublishedMusicalContext {
public:
    PublishedMusicalContext() = default;
    ~PublishedMusicalContext();
    PublishedMusicalContext(const PublishedMusicalContext&) = delete;
    PublishedMusicalContext& operator=(const PublishedMusicalContext&) = delete;

    // Main thread: makes `storage` the current one; false (nothing changed)
    // when allocating its record fails.
    bool publish(std::unique_ptr<const MusicalContextStorage> storage) noexcept;
    // Main thread: no current storage any more; readers then find none.
    void clear() noexcept;

    // Any thread: `visit(storage)` with the current storage (null before the
    // first publish), which stays allocated until `visit` returns.
    template <class Visit>
    auto read(Visit&& visit) const noexcept {
        readers_.fetch_add(1);
        struct Leave {
            std::atomic<std::uint64_t>& readers;
            ~Leave() { readers.fetch_sub(1); }
        } leave{readers_};
        const Node* node = current_.load();
        return visit(node != nullptr ? node->storage.get() : nullptr);
    }

private:
    struct Node {
        std::unique_ptr<const MusicalContextStorage> storage;
        Node* retired_next = nullptr;
    };
    void retire(Node* replaced) noexcept;
    void free_retired() noexcept;

    std::atomic<Node*> current_{nullptr};
    mutable std::atomic<std::uint64_t> readers_{0};
    Node* retired_ = nullptr; // main thread only
};

// The bridge's PCM as the audio readers see it: `channel_count` pointers to
// `sample_count` 32-bit float samples each, owned by the caller. Never
// changed once published.
struct SampleSource {
    std::unique_ptr<const float*[]> channels;
    std::int64_t sample_count = 0;
    std::int32_t channel_count = 0;
};

struct ProbeSession;

// The audio source host record handed to the plug-in.
struct AudioSourceHostRecord {
    ProbeSession* session = nullptr;
    // Null before the samples are published and after they are revoked.
    std::atomic<const SampleSource*> samples{nullptr};
};

struct AudioReader {
    const AudioSourceHostRecord* source = nullptr;
    bool use_64_bit_samples = false;
};

// An archive being restored, on the stack of the restoring call.
struct ArchiveReader {
    const std::uint8_t* bytes = nullptr;
    std::uint64_t length = 0;
    std::string archive_id;
    std::atomic<bool> read_failed{false};
};

// Collects what the plug-in stores, bounded by `limit` bytes.
class BoundedArchiveWriter {
public:
    explicit BoundedArchiveWriter(std::uint64_t limit) noexcept : limit_(limit) {}

    // Writes `length` bytes at `position`, in any order and overlapping, the
    // gap before them filled with zeros. False (and nothing written) for null
    // bytes or an overflowing end (failed), an end beyond the limit (limit
    // exceeded) or a failed allocation (failed).
    bool write(std::uint64_t position, std::uint64_t length, const std::uint8_t* bytes) noexcept;

    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
    [[nodiscard]] std::vector<std::uint8_t> take_bytes() noexcept { return std::move(bytes_); }
    [[nodiscard]] bool limit_exceeded() const noexcept { return limit_exceeded_; }
    [[nodiscard]] bool failed() const noexcept { return failed_; }

private:
    std::uint64_t limit_;
    std::vector<std::uint8_t> bytes_;
    bool limit_exceeded_ = false;
    bool failed_ = false;
};

// A content reader: a copy of one list, so later updates never change it.
struct MusicalContextReader {
    const ProbeSession* session = nullptr;
    ara::ARAContentType type = 0;
    std::vector<ara::ARAContentTempoEntry> tempo_entries;
    std::vector<ara::ARAContentBarSignature> bar_signatures;
};

// ------------------------------------------------------------- host tables

extern const ara::ARAAudioAccessControllerInterface kAudioAccessInterface;
extern const ara::ARAArchivingControllerInterface kArchivingInterface;
extern const ara::ARAContentAccessControllerInterface kContentAccessInterface;
extern const ara::ARAPlaybackControllerInterface kPlaybackInterface;

// ----------------------------------------------------------------- session

struct RoleInterfaces {
    ara::ARAPlaybackRendererRef playback_renderer = nullptr;
    const ara::ARAPlaybackRendererInterface* playback_renderer_interface = nullptr;
    ara::ARAEditorRendererRef editor_renderer = nullptr;
    const ara::ARAEditorRendererInterface* editor_renderer_interface = nullptr;
    ara::ARAEditorViewRef editor_view = nullptr;
    const ara::ARAEditorViewInterface* editor_view_interface = nullptr;
};

struct ProbeSession {
    ProbeSession(void* context, DawPluginVst3AraPlaybackRequestFn callback) noexcept;
    // Releases the factory runtime when the session holds it.
    ~ProbeSession();
    ProbeSession(const ProbeSession&) = delete;
    ProbeSession& operator=(const ProbeSession&) = delete;

    // The companion's entry points, one reference each, released by phase 3
    // (a plug-in's release may throw, so they are not held by a guard).
    ara::IPlugInEntryPoint* entry_point = nullptr;
    ara::IPlugInEntryPoint2* entry_point2 = nullptr;

    const ara::ARAFactory* factory = nullptr;
    const ara::ARADocumentControllerInstance* document_controller = nullptr;
    const ara::ARAPlugInExtensionInstance* extension = nullptr;
    RoleInterfaces roles;

    // The bridge document's graph as the plug-in created it, and how far it
    // was handed to the bound roles. Main thread only.
    ara::ARAMusicalContextRef musical_context_ref = nullptr;
    ara::ARARegionSequenceRef region_sequence_ref = nullptr;
    ara::ARAAudioSourceRef audio_source_ref = nullptr;
    ara::ARAAudioModificationRef audio_modification_ref = nullptr;
    ara::ARAPlaybackRegionRef playback_region_ref = nullptr;
    bool graph_installed = false;
    bool sample_access_enabled = false;
    bool playback_region_added = false;
    bool region_sequence_added = false;
    bool selection_shown = false;
    bool roles_assigned = false;
    // The revision of the musical context installed last (0 without one).
    std::uint64_t musical_context_revision = 0;

    PlaybackRequestTarget playback_target;
    ara::ARADocumentControllerHostInstance host_instance{};

    // Distinct addresses inside the session that stand for the graph objects
    // the host keeps no record of.
    char graph_host_refs[4] = {};
    AudioSourceHostRecord audio_source;

    // Every sample source published, freed only with the session, so that a
    // plug-in thread that loaded one never reads freed memory.
    std::vector<std::unique_ptr<const SampleSource>> sample_sources;
    PublishedMusicalContext musical_context;

    std::string factory_id;
    std::string document_archive_id;
    std::string plug_in_name;
    std::string manufacturer_name;
    std::string information_url;
    std::string version;
    std::vector<std::string> compatible_archive_ids;

    std::atomic<ArchiveReader*> active_reader{nullptr};
    std::atomic<BoundedArchiveWriter*> active_writer{nullptr};

    std::uint32_t assigned_roles = 0;
    bool runtime_retained = false;
    bool bound = false;
    bool phase1_done = false;
    bool phase2_done = false;
    bool phase3_done = false;
    bool malformed_controller = false;

    DawPluginVst3AraProbeReport report{};

    [[nodiscard]] ara::ARAMusicalContextHostRef musical_context_host_ref() noexcept {
        return reinterpret_cast<ara::ARAMusicalContextHostRef>(&graph_host_refs[0]);
    }
    [[nodiscard]] ara::ARARegionSequenceHostRef region_sequence_host_ref() noexcept {
        return reinterpret_cast<ara::ARARegionSequenceHostRef>(&graph_host_refs[1]);
    }
    [[nodiscard]] ara::ARAAudioModificationHostRef audio_modification_host_ref() noexcept {
        return reinterpret_cast<ara::ARAAudioModificationHostRef>(&graph_host_refs[2]);
    }
    [[nodiscard]] ara::ARAPlaybackRegionHostRef playback_region_host_ref() noexcept {
        return reinterpret_cast<ara::ARAPlaybackRegionHostRef>(&graph_host_refs[3]);
    }
    [[nodiscard]] ara::ARAAudioSourceHostRef audio_source_host_ref() noexcept {
        return reinterpret_cast<ara::ARAAudioSourceHostRef>(&audio_source);
    }
    [[nodiscard]] bool has_graph_objects() const noexcept {
        return musical_context_ref != nullptr || region_sequence_ref != nullptr || audio_source_ref != nullptr ||
               audio_modification_ref != nullptr || playback_region_ref != nullptr;
    }
};

inline ProbeSession* session_of(DawPluginVst3AraProbeSession* handle) noexcept {
    return reinterpret_cast<ProbeSession*>(handle);
}
inline DawPluginVst3AraProbeSession* handle_of(ProbeSession* session) noexcept {
    return reinterpret_cast<DawPluginVst3AraProbeSession*>(session);
}

// Resets a report to {484, 0, zeros}.
void reset_report(DawPluginVst3AraProbeReport& report) noexcept;

// ----------------------------------------------------------- document graph

// The controller's table when it is long enough to build a graph and
// announce musical contexts and offers every function that needs; else null
// (also without a controller).
const ara::ARADocumentControllerInterface* graph_interface(const ProbeSession& session) noexcept;
// The document part of teardown phase 1: takes back what assign handed to
// the roles, disables sample access and destroys the graph in one edit
// cycle, then stops serving samples and musical context. 0 when nothing is
// left; else the phase's code (-3, -4, -5 or -6) with what could be undone
// undone.
std::int32_t undo_bridge_document(ProbeSession& session) noexcept;

// ---------------------------------------------------- samples and context

// Publishes the caller's channel pointers for the audio readers. False when
// allocating the list fails; the samples published before stay.
bool publish_sample_source(ProbeSession& session, const float* const* channels, std::int32_t channel_count,
                           std::int64_t sample_count) noexcept;
// Makes every later read fail; the published lists stay allocated.
void revoke_sample_source(ProbeSession& session) noexcept;

// True when the content passes every rule of a musical context revision.
bool validateMusicalContextContent(const DawPluginVst3AraMusicalContextContent* content) noexcept;
// A new storage holding copies of the content's lists; null when the content
// is invalid or allocating fails.
std::unique_ptr<const MusicalContextStorage> buildMusicalContextStorage(
    const DawPluginVst3AraMusicalContextContent* content) noexcept;
// Builds a storage from the content and publishes it in place of the
// session's; on failure the session keeps what it had.
bool replace_musical_context(ProbeSession& session, const DawPluginVst3AraMusicalContextContent* content) noexcept;

// ------------------------------------------------------- factory runtime

// Initializes the session's factory unless another session already did, and
// counts the session. False (nothing retained) when the factory lacks its
// initialize function, allocating fails or the plug-in throws.
bool retainFactoryRuntime(ProbeSession& session) noexcept;
// Uncounts the session; the last one uninitializes the factory.
void releaseFactoryRuntime(ProbeSession& session) noexcept;

} // namespace daw::plugin_vst3::ara_shim

// A stored archive handed to the caller: the bytes the plug-in wrote.
struct DawPluginVst3AraArchiveResultV1 {
    std::vector<std::uint8_t> bytes;
};
