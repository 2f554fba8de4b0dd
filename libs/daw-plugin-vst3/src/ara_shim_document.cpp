// The shim's document operations on a session's private one-clip document:
// install the graph, restore an archive into it, assign it to the bound
// roles, announce musical contexts, store it as an archive, and undo all of
// it before the companion is destroyed. Every graph change runs inside one
// edit cycle whose endEditing follows beginEditing on every path, also when
// the plug-in throws; nothing the plug-in throws leaves these functions.

#include "ara_shim_probe_session.hpp"

#include <cmath>
#include <cstring>
#include <new>

namespace daw::plugin_vst3::ara_shim {

namespace {

using ControllerTable = ara::ARADocumentControllerInterface;

// Every announcement changes only the timing: tempo and bar signatures.
constexpr ara::ARAContentUpdateFlags kTimingOnlyUpdate =
    ara::kARAContentUpdateSignalScopeRemainsUnchanged | ara::kARAContentUpdateNoteScopeRemainsUnchanged |
    ara::kARAContentUpdateTuningScopeRemainsUnchanged | ara::kARAContentUpdateHarmonicScopeRemainsUnchanged;
// The four flags are separate bits and add up to 1 + 2 + 8 + 16 = 27. The bit left out, 4, is the
// one for the timing scope, so the plug-in is told that timing alone may have changed.
static_assert(kTimingOnlyUpdate == 27);

// Dereferences the controller untested, so the caller must know that document_controller is set; a
// non-null result of graph_interface proves it.
ara::ARADocumentControllerRef controller_ref(const ProbeSession& session) noexcept {
    return session.document_controller->documentControllerRef;
}

// One edit cycle. The constructor calls beginEditing (a throw from it opens
// no cycle); `end` calls endEditing where its throw must be seen, and the
// destructor calls it on every other way out, swallowing what it throws.
class EditCycle {
public:
    EditCycle(const ControllerTable& table, ara::ARADocumentControllerRef controller)
        : table_(table), controller_(controller) {
        table_.beginEditing(controller_);
    }
    ~EditCycle() {
        // Nothing is left to close after `end`. Otherwise a throw must be swallowed below, since
        // one leaving a destructor would terminate the process.
        if (!open_) return;
        try {
            table_.endEditing(controller_);
        } catch (...) {
            // Already leaving through an error; this one adds nothing.
        }
    }
    EditCycle(const EditCycle&) = delete;
    EditCycle& operator=(const EditCycle&) = delete;

    void end() {
        // Cleared before the call: if endEditing throws, the destructor runs during the unwinding
        // and must not call it a second time.
        open_ = false;
        table_.endEditing(controller_);
    }

private:
    const ControllerTable& table_;
    ara::ARADocumentControllerRef controller_;
    bool open_ = true;
};

// Makes an archive reader or writer the session's active one for as long as
// it lives.
template <class Record>
class ActiveArchive {
public:
    // The release store pairs with the acquire loads in the host tables, so a plug-in thread that
    // sees the record also sees the fields filled in before. It overwrites whatever the slot
    // holds; callers check first that both slots are empty.
    ActiveArchive(std::atomic<Record*>& slot, Record* record) noexcept : slot_(slot) {
        slot_.store(record, std::memory_order_release);
    }
    ~ActiveArchive() { slot_.store(nullptr, std::memory_order_release); }
    ActiveArchive(const ActiveArchive&) = delete;
    ActiveArchive& operator=(const ActiveArchive&) = delete;

private:
    std::atomic<Record*>& slot_;
};

// Display names may be empty, while the document name and the two persistent IDs need at least one
// character; model_valid picks the test for each field.
bool is_text(const char* text) noexcept { return text != nullptr; }
bool is_filled_text(const char* text) noexcept { return text != nullptr && text[0] != '\0'; }

// Checks what later steps use without looking again: the text pointers, the channel pointers and
// the number ranges. A false makes the install return -1 before the session is touched.
bool model_valid(const DawPluginVst3AraBridgeModel& model) noexcept {
    // Tested first, since a shorter record would not hold the fields read below; a longer one
    // passes.
    if (model.struct_size < sizeof(DawPluginVst3AraBridgeModel)) return false;
    if (!is_filled_text(model.document_name) || !is_text(model.musical_context_name) ||
        !is_text(model.region_sequence_name) || !is_text(model.audio_source_name) ||
        !is_filled_text(model.audio_source_persistent_id) || !is_text(model.audio_modification_name) ||
        !is_filled_text(model.audio_modification_persistent_id) || !is_text(model.playback_region_name)) {
        return false;
    }
    if (!std::isfinite(model.sample_rate) || model.sample_rate <= 0.0) return false;
    if (!std::isfinite(model.start_in_playback_seconds)) return false;
    if (model.sample_count < 0 || model.channel_count < 1 || model.channels == nullptr) return false;
    // Minus zero passes: it compares equal to zero.
    if (!std::isfinite(model.duration_seconds) || model.duration_seconds < 0.0 ||
        model.duration_seconds > static_cast<double>(model.sample_count) / model.sample_rate) {
        // The clip may not run past its audio: 96000 samples at 48000 Hz allow at most 2.0
        // seconds, so 2.5 ends here. With no samples the only duration left is zero.
        return false;
    }
    if (model.sample_count > 0) {
        for (std::int32_t i = 0; i < model.channel_count; ++i) {
            if (model.channels[i] == nullptr) return false;
        }
    }
    return validateMusicalContextContent(model.musical_context);
}

// The five graph objects, each created only when the one before it was.
void create_graph_objects(ProbeSession& session, const ControllerTable& table,
                          const DawPluginVst3AraBridgeModel& model) {
    const ara::ARADocumentControllerRef controller = controller_ref(session);
    const ara::ARADocumentProperties document{sizeof(ara::ARADocumentProperties), model.document_name};
    table.updateDocumentProperties(controller, &document);

    const ara::ARAMusicalContextProperties context{sizeof(ara::ARAMusicalContextProperties), model.musical_context_name,
                                                   0, nullptr};
    // Each ref goes into the session as soon as it exists, so cleanup after a null or a throw in a
    // later step finds just the objects made so far.
    session.musical_context_ref = table.createMusicalContext(controller, session.musical_context_host_ref(), &context);
    if (session.musical_context_ref == nullptr) return;

    const ara::ARARegionSequenceProperties sequence{
        sizeof(ara::ARARegionSequenceProperties), model.region_sequence_name, 0, session.musical_context_ref, nullptr};
    session.region_sequence_ref = table.createRegionSequence(controller, session.region_sequence_host_ref(), &sequence);
    if (session.region_sequence_ref == nullptr) return;

    // kARAFalse tells the plug-in that 64-bit reads gain nothing, as the PCM is held as float. The
    // persistent IDs here and in the modification are the keys by which archived state finds its
    // objects again, so the storing and the restoring session must use the same ones.
    const ara::ARAAudioSourceProperties source{sizeof(ara::ARAAudioSourceProperties),
                                               model.audio_source_name,
                                               model.audio_source_persistent_id,
                                               model.sample_count,
                                               model.sample_rate,
                                               model.channel_count,
                                               ara::kARAFalse,
                                               0,
                                               nullptr};
    session.audio_source_ref = table.createAudioSource(controller, session.audio_source_host_ref(), &source);
    if (session.audio_source_ref == nullptr) return;

    const ara::ARAAudioModificationProperties modification{sizeof(ara::ARAAudioModificationProperties),
                                                           model.audio_modification_name,
                                                           model.audio_modification_persistent_id};
    session.audio_modification_ref = table.createAudioModification(
        controller, session.audio_source_ref, session.audio_modification_host_ref(), &modification);
    if (session.audio_modification_ref == nullptr) return;

    // The region takes the modification from 0.0 and keeps its duration in playback, so no time
    // stretching is asked for. With a duration of 2.0 and a start of 5.0, modification seconds 0
    // to 2 play from 5 to 7.
    const ara::ARAPlaybackRegionProperties region{sizeof(ara::ARAPlaybackRegionProperties),
                                                  0,
                                                  0.0,
                                                  model.duration_seconds,
                                                  model.start_in_playback_seconds,
                                                  model.duration_seconds,
                                                  session.musical_context_ref,
                                                  session.region_sequence_ref,
                                                  model.playback_region_name,
                                                  nullptr};
    session.playback_region_ref = table.createPlaybackRegion(controller, session.audio_modification_ref,
                                                             session.playback_region_host_ref(), &region);
}

// Calls `destroy(controller, ref)` when `ref` is set and forgets `ref`; a
// destroy that threw is forgotten all the same (a second call could free
// twice). True when it threw.
template <class Ref>
bool destroy_graph_object(void (*destroy)(ara::ARADocumentControllerRef, Ref), ara::ARADocumentControllerRef controller,
                          Ref& ref) noexcept {
    if (ref == nullptr) return false;
    bool threw = false;
    try {
        destroy(controller, ref);
    } catch (...) {
        threw = true;
    }
    ref = nullptr;
    return threw;
}

// Destroys, inside the caller's edit cycle, every graph object present, the
// last created first. True when a destroy threw.
bool destroyCreatedGraphInEditing(ProbeSession& session, const ControllerTable& table) noexcept {
    const ara::ARADocumentControllerRef controller = controller_ref(session);
    // Reverse order matters because later objects refer to earlier ones: the region to
    // modification, sequence and context, the modification to its source. `|=` does not
    // short-circuit, so a destroy that threw does not keep the next ones from running.
    bool threw = destroy_graph_object(table.destroyPlaybackRegion, controller, session.playback_region_ref);
    threw |= destroy_graph_object(table.destroyAudioModification, controller, session.audio_modification_ref);
    threw |= destroy_graph_object(table.destroyAudioSource, controller, session.audio_source_ref);
    threw |= destroy_graph_object(table.destroyRegionSequence, controller, session.region_sequence_ref);
    threw |= destroy_graph_object(table.destroyMusicalContext, controller, session.musical_context_ref);
    return threw;
}

// The samples and the musical context stop being served; what plug-in
// threads may still hold stays allocated with the session.
void forget_bridge_data(ProbeSession& session) noexcept {
    revoke_sample_source(session);
    session.musical_context.clear();
    session.musical_context_revision = 0;
}

// Step 5 and 6 of install: the graph in one edit cycle, destroyed again in
// that cycle unless all five objects came back.
std::int32_t install_graph(ProbeSession& session, const ControllerTable& table,
                           const DawPluginVst3AraBridgeModel& model) noexcept {
    bool complete = false;
    try {
        EditCycle cycle(table, controller_ref(session));
        // The inner try keeps a throwing create inside the cycle, so the objects made before it
        // can still be destroyed there.
        try {
            create_graph_objects(session, table, model);
            // The region is created last and only after the other four, so its ref alone proves
            // the graph complete.
            complete = session.playback_region_ref != nullptr;
        } catch (...) {
            complete = false;
        }
        if (!complete) destroyCreatedGraphInEditing(session, table);
        cycle.end();
    } catch (...) {
        // beginEditing or endEditing threw. Objects left behind by a failed
        // endEditing are destroyed by phase 1.
        complete = false;
    }
    if (complete) {
        session.graph_installed = true;
        return 0;
    }
    // After a failed endEditing refs may still be set; a new install then answers -3 until
    // undo_bridge_document has cleared them. The served data is withdrawn at once.
    forget_bridge_data(session);
    return -6;
}

bool span_has_data(const DawPluginVst3AraByteSpanV1& span) noexcept { return span.len == 0 || span.data != nullptr; }

// An embedded NUL is refused because the archive ID later reaches the plug-in as a C string, which
// would end there: the six bytes a, b, NUL, c, d, e would arrive as "ab".
bool is_id_span(const DawPluginVst3AraByteSpanV1& span) noexcept {
    return span.len > 0 && span.data != nullptr && std::memchr(span.data, '\0', span.len) == nullptr;
}

// The length is compared first, so memcmp stays inside both texts. The span needs no terminator,
// but its data must not be null, which is_id_span has made sure of for the callers here.
bool spanEquals(const DawPluginVst3AraByteSpanV1& span, const std::string& text) noexcept {
    return span.len == text.size() && std::memcmp(span.data, text.data(), text.size()) == 0;
}

bool archive_id_accepted(const ProbeSession& session, const DawPluginVst3AraByteSpanV1& id) noexcept {
    if (spanEquals(id, session.document_archive_id)) return true;
    for (const std::string& compatible : session.compatible_archive_ids) {
        if (spanEquals(id, compatible)) return true;
    }
    return false;
}

bool request_valid(const DawPluginVst3AraArchiveRestoreRequestV1& request) noexcept {
    return request.struct_size >= sizeof(DawPluginVst3AraArchiveRestoreRequestV1) && request.version == 1 &&
           is_id_span(request.factory_id) && is_id_span(request.archive_id) && span_has_data(request.archive);
}

// Steps 3 to 6 of restore, inside the edit cycle. A throw from the plug-in
// leaves through the caller.
std::int32_t restoreBridgeArchiveInEditing(ProbeSession& session, const ControllerTable& table,
                                           const DawPluginVst3AraArchiveRestoreRequestV1& request) {
    // The tests go from the request's form to its factory, archive ID and size and then to the
    // plug-in's ability, and the first miss decides the code. An archive of another factory that
    // is also too large gives 3, not 5.
    if (!request_valid(request)) return 1;
    if (!spanEquals(request.factory_id, session.factory_id)) return 3;
    if (!archive_id_accepted(session, request.archive_id)) return 4;
    // The limit itself is allowed: with max_archive_bytes 1000, 1000 bytes pass and 1001 give 5.
    if (request.archive.len > request.max_archive_bytes) return 5;
    // structSize is compared before the member is read, since a shorter table may end before it.
    if (table.structSize < ara::kDocumentControllerInterfaceRestoreSize || table.restoreObjectsFromArchive == nullptr) {
        return 2;
    }
    ArchiveReader reader;
    try {
        // The span has no terminator; this copy gives getDocumentArchiveID a C string to return.
        // Running out of memory gives 6.
        reader.archive_id.assign(reinterpret_cast<const char*>(request.archive_id.data), request.archive_id.len);
    } catch (...) {
        return 6;
    }
    reader.bytes = request.archive.data;
    reader.length = request.archive.len;
    // One archive at a time per session: a restore begun while a store or restore is running is
    // refused instead of replacing the active record.
    if (session.active_reader.load() != nullptr || session.active_writer.load() != nullptr) return 6;
    bool restored = false;
    {
        const ActiveArchive active(session.active_reader, &reader);
        restored = table.restoreObjectsFromArchive(controller_ref(session),
                                                   reinterpret_cast<ara::ARAArchiveReaderHostRef>(&reader),
                                                   nullptr) != ara::kARAFalse;
    }
    // A plug-in that reports success after a refused read still gets 6, because read_failed keeps
    // that read on record.
    return restored && !reader.read_failed.load(std::memory_order_acquire) ? 0 : 6;
}

} // namespace

// Returns the table only if it is long enough for the graph functions and has each one listed
// below, so callers use them without further null tests. The size test comes first because a
// shorter table has no memory behind its later members.
const ara::ARADocumentControllerInterface* graph_interface(const ProbeSession& session) noexcept {
    const ara::ARADocumentControllerInstance* controller = session.document_controller;
    if (controller == nullptr) return nullptr;
    const ControllerTable* table = controller->documentControllerInterface;
    if (table == nullptr || table->structSize < ara::kDocumentControllerInterfaceGraphSize) return nullptr;
    const bool complete = table->beginEditing != nullptr && table->endEditing != nullptr &&
                          table->updateDocumentProperties != nullptr && table->createMusicalContext != nullptr &&
                          table->updateMusicalContextContent != nullptr && table->destroyMusicalContext != nullptr &&
                          table->createRegionSequence != nullptr && table->destroyRegionSequence != nullptr &&
                          table->createAudioSource != nullptr && table->enableAudioSourceSamplesAccess != nullptr &&
                          table->destroyAudioSource != nullptr && table->createAudioModification != nullptr &&
                          table->destroyAudioModification != nullptr && table->createPlaybackRegion != nullptr &&
                          table->destroyPlaybackRegion != nullptr;
    return complete ? table : nullptr;
}

// Takes back what assign and install did, in reverse: selection, region sequence, playback region,
// sample access, graph, served data. A role flag is cleared only after its call has returned, so a
// call that threw leaves its step marked and a new run resumes there. With nothing installed or
// assigned the result is 0.
std::int32_t undo_bridge_document(ProbeSession& session) noexcept {
    const bool graph_objects = session.has_graph_objects();
    const ControllerTable* table = graph_interface(session);
    // This refusal and the next come before the first plug-in call, so -3 and -4 leave the session
    // as it was.
    if (graph_objects && table == nullptr) return -3;
    const RoleInterfaces& roles = session.roles;
    if ((session.selection_shown && (roles.editor_view == nullptr || roles.editor_view_interface == nullptr)) ||
        (session.region_sequence_added &&
         (roles.editor_renderer == nullptr || roles.editor_renderer_interface == nullptr)) ||
        (session.playback_region_added &&
         (roles.playback_renderer == nullptr || roles.playback_renderer_interface == nullptr))) {
        return -4;
    }
    try {
        if (session.selection_shown) {
            // An empty selection replaces the one shown, so the view is told to drop the region
            // and sequence before they are destroyed.
            const ara::ARAViewSelection nothing{sizeof(ara::ARAViewSelection), 0, nullptr, 0, nullptr, nullptr};
            roles.editor_view_interface->notifySelection(roles.editor_view, &nothing);
            session.selection_shown = false;
        }
        if (session.region_sequence_added) {
            roles.editor_renderer_interface->removeRegionSequence(roles.editor_renderer, session.region_sequence_ref);
            session.region_sequence_added = false;
        }
        if (session.playback_region_added) {
            roles.playback_renderer_interface->removePlaybackRegion(roles.playback_renderer,
                                                                    session.playback_region_ref);
            session.playback_region_added = false;
        }
        session.roles_assigned = false;
        if (table != nullptr) {
            if (session.sample_access_enabled && session.audio_source_ref != nullptr) {
                // Access is withdrawn before the source is destroyed and its samples are revoked,
                // so the plug-in is told to stop while reads still work.
                table->enableAudioSourceSamplesAccess(controller_ref(session), session.audio_source_ref,
                                                      ara::kARAFalse);
                session.sample_access_enabled = false;
            }
            bool destroy_threw = false;
            if (graph_objects) {
                EditCycle cycle(*table, controller_ref(session));
                // A destroy that threw does not keep the cycle from closing; it is reported as -5
                // further down. The refs are forgotten by then, so a second call finds no objects
                // and can return 0.
                destroy_threw = destroyCreatedGraphInEditing(session, *table);
                cycle.end();
            }
            forget_bridge_data(session);
            session.graph_installed = false;
            if (destroy_threw) return -5;
        }
    } catch (...) {
        return -5;
    }
    // Reports what was passed over above, such as sample access still marked when there was no
    // table or source to withdraw it through.
    if (session.has_graph_objects() || session.selection_shown || session.region_sequence_added ||
        session.playback_region_added || session.sample_access_enabled) {
        return -6;
    }
    return 0;
}

// C linkage makes these the functions the header declares at global scope.
extern "C" {

// Validates, publishes, then builds, with one code per stage: -1 bad input, -2 no usable table, -3
// something installed already, -4 musical context, -5 samples, -6 graph. The session is unchanged
// up to and including -3.
std::int32_t daw_plugin_vst3_ara_install_bridge_model(DawPluginVst3AraProbeSession* handle,
                                                      const DawPluginVst3AraBridgeModel* model) noexcept {
    ProbeSession* session = session_of(handle);
    if (session == nullptr || model == nullptr || !model_valid(*model)) return -1;
    const ControllerTable* table = graph_interface(*session);
    if (table == nullptr) return -2;
    // The refs are tested besides the flag because an install whose endEditing threw leaves
    // objects without setting graph_installed.
    if (session->graph_installed || session->musical_context_ref != nullptr || session->audio_source_ref != nullptr) {
        return -3;
    }
    // Context and samples are published before the graph exists, since the plug-in may call the
    // host tables from inside the create functions.
    if (!replace_musical_context(*session, model->musical_context)) return -4;
    session->musical_context_revision = model->musical_context->revision;
    if (!publish_sample_source(*session, model->channels, model->channel_count, model->sample_count)) {
        forget_bridge_data(*session);
        return -5;
    }
    return install_graph(*session, *table, *model);
}

// Works only between install and assign: the graph must be there to receive the state, the
// extension must be set, and neither roles nor sample access may be active. 0 means restored; 1 to
// 6 name the failure.
std::int32_t daw_plugin_vst3_ara_restore_archive_v1(DawPluginVst3AraProbeSession* handle,
                                                    const DawPluginVst3AraArchiveRestoreRequestV1* request) noexcept {
    ProbeSession* session = session_of(handle);
    if (session == nullptr) return 6;
    if (request == nullptr) return 1;
    if (!session->graph_installed || session->playback_region_ref == nullptr || session->extension == nullptr ||
        session->roles_assigned || session->sample_access_enabled) {
        return 6;
    }
    const ControllerTable* table = graph_interface(*session);
    if (table == nullptr) return 6;
    try {
        EditCycle cycle(*table, controller_ref(*session));
        const std::int32_t code = restoreBridgeArchiveInEditing(*session, *table, *request);
        // Closed by hand so that a throw from endEditing is seen: even a restore that gave 0 is
        // then reported as 6.
        cycle.end();
        return code;
    } catch (...) {
        return 6;
    }
}

// Hands the installed graph to the roles that exist; a null role is skipped, and with none at all
// the call still succeeds. The flags make it resumable: after -5 a new call skips the steps
// already marked.
std::int32_t daw_plugin_vst3_ara_assign_bridge_model(DawPluginVst3AraProbeSession* handle) noexcept {
    ProbeSession* session = session_of(handle);
    if (session == nullptr) return -1;
    const ControllerTable* table = graph_interface(*session);
    if (!session->graph_installed || session->playback_region_ref == nullptr || table == nullptr) return -2;
    if (session->extension == nullptr) return -3;
    if (session->roles_assigned) return -4;
    const RoleInterfaces& roles = session->roles;
    try {
        if (!session->sample_access_enabled) {
            // Comes before the roles get anything, so a renderer may read audio as soon as it
            // receives the region.
            table->enableAudioSourceSamplesAccess(controller_ref(*session), session->audio_source_ref, ara::kARATrue);
            session->sample_access_enabled = true;
        }
        if (roles.playback_renderer != nullptr && !session->playback_region_added) {
            roles.playback_renderer_interface->addPlaybackRegion(roles.playback_renderer, session->playback_region_ref);
            session->playback_region_added = true;
        }
        if (roles.editor_renderer != nullptr && !session->region_sequence_added) {
            roles.editor_renderer_interface->addRegionSequence(roles.editor_renderer, session->region_sequence_ref);
            session->region_sequence_added = true;
        }
        if (roles.editor_view != nullptr && !session->selection_shown) {
            const ara::ARAPlaybackRegionRef regions[] = {session->playback_region_ref};
            const ara::ARARegionSequenceRef sequences[] = {session->region_sequence_ref};
            const ara::ARAViewSelection selection{sizeof(ara::ARAViewSelection), 1, regions, 1, sequences, nullptr};
            roles.editor_view_interface->notifySelection(roles.editor_view, &selection);
            session->selection_shown = true;
        }
    } catch (...) {
        // What was handed over stays marked, so phase 1 takes it back.
        return -5;
    }
    session->roles_assigned = true;
    return 0;
}

// Replaces the served content first and announces it second, so a plug-in that reads back during
// the announcement gets the new tempo and bars.
std::int32_t daw_plugin_vst3_ara_update_musical_context(DawPluginVst3AraProbeSession* handle,
                                                        const DawPluginVst3AraMusicalContextContent* content) noexcept {
    ProbeSession* session = session_of(handle);
    if (session == nullptr || !session->graph_installed || session->musical_context_ref == nullptr ||
        session->document_controller == nullptr) {
        return -1;
    }
    const ControllerTable* table = graph_interface(*session);
    if (table == nullptr) return -2;
    if (content == nullptr) return -3;
    // The revision is read only from a record long enough to hold one.
    if (content->struct_size < sizeof(DawPluginVst3AraMusicalContextContent)) return -4;
    // Revisions must rise strictly: after 4, another 4 or a 3 gives -3, while a 5 goes on.
    if (content->revision <= session->musical_context_revision) return -3;
    if (!replace_musical_context(*session, content)) return -4;
    // Recorded as soon as the new content is served. If the announcement throws, the call returns
    // -5 and the same revision is refused afterwards, so the next try needs a higher one.
    session->musical_context_revision = content->revision;
    try {
        EditCycle cycle(*table, controller_ref(*session));
        table->updateMusicalContextContent(controller_ref(*session), session->musical_context_ref, nullptr,
                                           kTimingOnlyUpdate);
        cycle.end();
    } catch (...) {
        return -5;
    }
    return 0;
}

// Lets the plug-in write its document into a bounded buffer and hands that over as a result the
// caller must destroy. The codes are not those of the functions above: 7 stored, 5 over the limit,
// 2 not supported, 8 any other failure. A result is handed out with 7 alone.
std::int32_t daw_plugin_vst3_ara_store_archive_v1(DawPluginVst3AraProbeSession* handle, std::uint64_t max_archive_bytes,
                                                  DawPluginVst3AraArchiveResultV1** out_result) noexcept {
    ProbeSession* session = session_of(handle);
    if (session == nullptr || out_result == nullptr) return 8;
    *out_result = nullptr;
    if (!session->graph_installed || session->document_controller == nullptr) return 8;
    const ControllerTable* table = session->document_controller->documentControllerInterface;
    if (table == nullptr || table->structSize < ara::kDocumentControllerInterfaceStoreSize ||
        table->storeObjectsToArchive == nullptr) {
        return 2;
    }
    if (session->active_reader.load() != nullptr || session->active_writer.load() != nullptr) return 8;
    // Declared outside the try so that its flags can still be read after a throw, when the slot is
    // already cleared.
    BoundedArchiveWriter writer(max_archive_bytes);
    bool stored = false;
    try {
        const ActiveArchive active(session->active_writer, &writer);
        stored = table->storeObjectsToArchive(controller_ref(*session),
                                              reinterpret_cast<ara::ARAArchiveWriterHostRef>(&writer),
                                              nullptr) != ara::kARAFalse;
    } catch (...) {
        return writer.limit_exceeded() ? 5 : 8;
    }
    // The limit wins over whatever the plug-in answered.
    if (writer.limit_exceeded()) return 5;
    if (!stored || writer.failed()) return 8;
    auto* result = new (std::nothrow) DawPluginVst3AraArchiveResultV1{writer.take_bytes()};
    if (result == nullptr) return 8;
    *out_result = result;
    return 7;
}

// Points into the result without copying, so the span is good until the result is destroyed. An
// empty archive gives length 0, possibly with a null pointer.
std::int32_t daw_plugin_vst3_ara_archive_result_view_v1(const DawPluginVst3AraArchiveResultV1* result,
                                                        DawPluginVst3AraByteSpanV1* out_bytes) noexcept {
    if (result == nullptr || out_bytes == nullptr) return -1;
    *out_bytes = {result->bytes.data(), result->bytes.size()};
    return 0;
}

// Ends the life of spans taken from this result. Null is accepted and does nothing; a second call
// with the same pointer would free it twice.
std::int32_t daw_plugin_vst3_ara_destroy_archive_result_v1(DawPluginVst3AraArchiveResultV1* result) noexcept {
    delete result;
    return 0;
}

} // extern "C"

} // namespace daw::plugin_vst3::ara_shim
