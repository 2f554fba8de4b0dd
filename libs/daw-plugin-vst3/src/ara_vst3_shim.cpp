// The shim's exported functions: open a probe session on a companion's
// component, bind it to the companion's plug-in extension, hand out the
// factory's archive metadata, run the three teardown phases and close (the
// document operations and phase 1's document part are in
// ara_shim_document.cpp). Every function checks its pointers first and
// catches whatever the plug-in throws.

#include "ara_shim_probe_session.hpp"

#include "daw/plugin_vst3/abi/base.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace daw::plugin_vst3::ara_shim {

namespace {

// The whole struct is overwritten, so the caller's report ends up equal to the session's own, with
// the flags and bind attempts gathered so far. A null report is skipped.
void copy_out(const ProbeSession& session, DawPluginVst3AraProbeReport* report) noexcept {
    if (report != nullptr) *report = session.report;
}

// The text cut to the field and NUL-terminated.
template <std::size_t N>
void write_report_text(char (&field)[N], const std::string& text) noexcept {
    // One byte is kept for the terminator: with a field of 8 bytes, a text of 10 gives length 7,
    // so bytes 0 to 6 hold text and field[7] the NUL.
    const std::size_t length = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

// Asks the component for an interface; a throwing plug-in answers nothing.
template <class Interface>
Interface* query_entry_point(abi::FUnknown* component) noexcept {
    void* answer = nullptr;
    try {
        // A pointer written along with any result but kResultOk is ignored. A success without a
        // pointer also comes out as null, so callers need a single null test.
        if (component->queryInterface(Interface::iid.data(), &answer) != abi::kResultOk) return nullptr;
    } catch (...) {
        return nullptr;
    }
    return static_cast<Interface*>(answer);
}

// Copies one factory string into `out`, charging `budget`: null is an empty
// string at no cost; otherwise the string must end within the scan limit and
// fit what is left of the budget.
bool copyBoundedFactoryMetadata(const char* text, std::size_t& budget, std::string& out) {
    out.clear();
    if (text == nullptr) return true;
    // strnlen stops at the limit, so an unterminated string is not read beyond it. A result equal
    // to the limit means no NUL was found; the longest accepted string is therefore one byte
    // shorter than the limit.
    const std::size_t length = ::strnlen(text, kFactoryStringScanLimit);
    // With 10 bytes of budget left, a string of 10 passes and leaves 0, after which only empty or
    // null strings fit. A refusal leaves `out` empty and the budget as it was.
    if (length == kFactoryStringScanLimit || length > budget) return false;
    out.assign(text, length);
    budget -= length;
    return true;
}

// The metadata getters read these fields without looking at the status of the open, so every
// failed copy has to clear them or the getters would hand out half a factory.
void forget_metadata(ProbeSession& session) noexcept {
    for (std::string* text : {&session.factory_id, &session.document_archive_id, &session.plug_in_name,
                              &session.manufacturer_name, &session.information_url, &session.version}) {
        text->clear();
    }
    session.compatible_archive_ids.clear();
}

// Copies every factory string under one budget. False leaves no copy behind.
bool copy_factory_metadata(ProbeSession& session, const ara::ARAFactory& factory) {
    std::size_t budget = kFactoryMetadataBudget;
    // The chain stops at the first refused string. The budget is shared, so a long string early on
    // leaves less room for the later ones and for the compatible archive IDs.
    const bool copied = copyBoundedFactoryMetadata(factory.factoryID, budget, session.factory_id) &&
                        copyBoundedFactoryMetadata(factory.documentArchiveID, budget, session.document_archive_id) &&
                        copyBoundedFactoryMetadata(factory.plugInName, budget, session.plug_in_name) &&
                        copyBoundedFactoryMetadata(factory.manufacturerName, budget, session.manufacturer_name) &&
                        copyBoundedFactoryMetadata(factory.informationURL, budget, session.information_url) &&
                        copyBoundedFactoryMetadata(factory.version, budget, session.version);
    const ara::ARASize count = factory.compatibleDocumentArchiveIDsCount;
    // The count comes from the plug-in and is bounded before the resize below, so a huge value
    // cannot cause a huge allocation. A null table is accepted only with a count of zero.
    if (!copied || count > kMaxCompatibleArchiveIds || (count > 0 && factory.compatibleDocumentArchiveIDs == nullptr)) {
        forget_metadata(session);
        return false;
    }
    session.compatible_archive_ids.resize(count);
    for (ara::ARASize i = 0; i < count; ++i) {
        const char* id = factory.compatibleDocumentArchiveIDs[i];
        // Unlike the single strings above, a null entry is not taken as empty: it refuses the
        // whole factory.
        if (id == nullptr || !copyBoundedFactoryMetadata(id, budget, session.compatible_archive_ids[i])) {
            forget_metadata(session);
            return false;
        }
    }
    return true;
}

// The size is tested before the function pointers because a shorter struct may end before them.
// The order of the && terms matters: reading a pointer first could run past the end of the
// plug-in's struct.
bool factory_complete(const ara::ARAFactory* factory) noexcept {
    return factory != nullptr && factory->structSize >= ara::kFactoryMinimumSize &&
           factory->initializeARAWithConfiguration != nullptr && factory->uninitializeARA != nullptr &&
           factory->createDocumentControllerWithDocument != nullptr;
}

// The same order of tests is applied twice: the size of the instance before its members, then the
// size of the interface before its function. destroyDocumentController is required here because
// phase 2 has to call it later.
bool controller_usable(const ara::ARADocumentControllerInstance* controller) noexcept {
    return controller != nullptr && controller->structSize >= sizeof(ara::ARADocumentControllerInstance) &&
           controller->documentControllerRef != nullptr && controller->documentControllerInterface != nullptr &&
           controller->documentControllerInterface->structSize >= ara::kDocumentControllerInterfaceOpenSize &&
           controller->documentControllerInterface->destroyDocumentController != nullptr;
}

// Steps 5 to 11 of open, on a session that holds its entry point: the
// factory, its metadata, the generation, the runtime and the controller.
std::int32_t open_document_controller(ProbeSession& session) noexcept {
    try {
        session.factory = session.entry_point->getFactory();
    } catch (...) {
        session.factory = nullptr;
        return DAW_PLUGIN_VST3_ARA_STATUS_INVALID_FACTORY;
    }
    const ara::ARAFactory* factory = session.factory;
    if (!factory_complete(factory)) return DAW_PLUGIN_VST3_ARA_STATUS_INVALID_FACTORY;
    try {
        if (!copy_factory_metadata(session, *factory)) return DAW_PLUGIN_VST3_ARA_STATUS_INVALID_FACTORY;
    } catch (...) {
        // An allocation failure can leave the copy halfway, past its own cleanup, so the strings
        // already taken are cleared here.
        forget_metadata(session);
        return DAW_PLUGIN_VST3_ARA_STATUS_INVALID_FACTORY;
    }
    DawPluginVst3AraProbeReport& report = session.report;
    // The report is filled before the generation is judged, so the caller still learns the names,
    // version and supported range of a plug-in that is turned down for its generation.
    report.lowest_api_generation = factory->lowestSupportedApiGeneration;
    report.highest_api_generation = factory->highestSupportedApiGeneration;
    write_report_text(report.factory_id, session.factory_id);
    write_report_text(report.plug_in_name, session.plug_in_name);
    write_report_text(report.manufacturer_name, session.manufacturer_name);
    write_report_text(report.version, session.version);
    // Both bounds are inclusive: a factory whose lowest and highest generation are both 2.0 Final
    // passes, while one that starts above it or ends below it is refused.
    if (factory->lowestSupportedApiGeneration > ara::kARAAPIGeneration_2_0_Final ||
        factory->highestSupportedApiGeneration < ara::kARAAPIGeneration_2_0_Final) {
        return DAW_PLUGIN_VST3_ARA_STATUS_UNSUPPORTED_API_GENERATION;
    }
    report.api_generation = ara::kARAAPIGeneration_2_0_Final;
    // The runtime is retained before the controller is created, since ARA wants a factory
    // initialized before it makes controllers. Failing here records no controller, so phase 2 has
    // nothing to destroy.
    if (!retainFactoryRuntime(session)) return DAW_PLUGIN_VST3_ARA_STATUS_INVALID_FACTORY;

    const ara::ARADocumentProperties properties{sizeof(ara::ARADocumentProperties), kProbeDocumentName};
    const ara::ARADocumentControllerInstance* controller = nullptr;
    try {
        // The plug-in receives the address of the host instance inside the session, so the session
        // must stay in place for as long as the controller lives. That is why close refuses to
        // delete it before phase 2 is done.
        controller = factory->createDocumentControllerWithDocument(&session.host_instance, &properties);
    } catch (...) {
        return DAW_PLUGIN_VST3_ARA_STATUS_DOCUMENT_CONTROLLER_FAILED;
    }
    // Null and malformed answers give the same status but part ways in the teardown. After null,
    // phase 2 finds nothing to destroy and completes. After a malformed controller it answers -6
    // on each call, so close keeps returning 1.
    if (!controller_usable(controller)) {
        // An unusable controller cannot be destroyed safely, so the session
        // never passes the phase that would destroy it.
        session.malformed_controller = controller != nullptr;
        return DAW_PLUGIN_VST3_ARA_STATUS_DOCUMENT_CONTROLLER_FAILED;
    }
    session.document_controller = controller;
    report.flags |= DAW_PLUGIN_VST3_ARA_FLAG_DOCUMENT_CONTROLLER_READY;
    return DAW_PLUGIN_VST3_ARA_STATUS_READY_TO_BIND;
}

// The role references and interfaces the extension offers for every
// assigned role, in the order 1, 2, 4; false when one is missing or short.
bool take_role_interfaces(const ara::ARAPlugInExtensionInstance& extension, std::uint32_t assigned,
                          RoleInterfaces& roles) noexcept {
    // Each interface pointer is read only if the extension is long enough to hold it; a struct
    // that ends earlier counts as having no table. The null test on the table comes first, so the
    // reference is not read from a short struct either.
    const ara::ARASize size = extension.structSize;
    // Roles that are not assigned are not examined: with assigned 5, the first and third blocks
    // run and a missing editor renderer does no harm. On false, `roles` may already hold the
    // earlier roles, so the caller must discard it.
    if ((assigned & DAW_PLUGIN_VST3_ARA_ROLE_PLAYBACK_RENDERER) != 0) {
        const auto* table = size >= ara::kPlugInExtensionPlaybackRendererSize ? extension.playbackRendererInterface
                                                                              : nullptr;
        if (table == nullptr || extension.playbackRendererRef == nullptr ||
            table->structSize < sizeof(ara::ARAPlaybackRendererInterface) || table->addPlaybackRegion == nullptr ||
            table->removePlaybackRegion == nullptr) {
            return false;
        }
        roles.playback_renderer = extension.playbackRendererRef;
        roles.playback_renderer_interface = table;
    }
    if ((assigned & DAW_PLUGIN_VST3_ARA_ROLE_EDITOR_RENDERER) != 0) {
        // Besides the region functions, this role must also offer the two region sequence
        // functions; the playback renderer above is not asked for them.
        const auto* table = size >= ara::kPlugInExtensionEditorRendererSize ? extension.editorRendererInterface
                                                                            : nullptr;
        if (table == nullptr || extension.editorRendererRef == nullptr ||
            table->structSize < sizeof(ara::ARAEditorRendererInterface) || table->addPlaybackRegion == nullptr ||
            table->removePlaybackRegion == nullptr || table->addRegionSequence == nullptr ||
            table->removeRegionSequence == nullptr) {
            return false;
        }
        roles.editor_renderer = extension.editorRendererRef;
        roles.editor_renderer_interface = table;
    }
    if ((assigned & DAW_PLUGIN_VST3_ARA_ROLE_EDITOR_VIEW) != 0) {
        const auto* table = size >= ara::kPlugInExtensionEditorViewSize ? extension.editorViewInterface : nullptr;
        if (table == nullptr || extension.editorViewRef == nullptr ||
            table->structSize < sizeof(ara::ARAEditorViewInterface) || table->notifySelection == nullptr ||
            table->notifyHideRegionSequences == nullptr) {
            return false;
        }
        roles.editor_view = extension.editorViewRef;
        roles.editor_view_interface = table;
    }
    return true;
}

std::int32_t bind_extension(ProbeSession& session, std::uint32_t known, std::uint32_t assigned) noexcept {
    const ara::ARADocumentControllerRef controller = session.document_controller->documentControllerRef;
    const ara::ARAPlugInExtensionInstance* extension = nullptr;
    try {
        // Only the second entry point can be told the roles. Through the first one the plug-in
        // does not learn them, and `assigned` merely decides which interfaces its extension must
        // offer below.
        extension = session.entry_point2 != nullptr
                        ? session.entry_point2->bindToDocumentControllerWithRoles(
                              controller, static_cast<ara::ARAPlugInInstanceRoleFlags>(known),
                              static_cast<ara::ARAPlugInInstanceRoleFlags>(assigned))
                        : session.entry_point->bindToDocumentController(controller);
    } catch (...) {
        return DAW_PLUGIN_VST3_ARA_STATUS_BIND_FAILED;
    }
    // The roles are gathered in a local and stored only after all checks have passed, so a failed
    // bind leaves the session's extension, roles and assigned roles untouched.
    RoleInterfaces roles;
    if (extension == nullptr || extension->structSize < ara::kPlugInExtensionInstanceMinimumSize ||
        !take_role_interfaces(*extension, assigned, roles)) {
        return DAW_PLUGIN_VST3_ARA_STATUS_BIND_FAILED;
    }
    session.extension = extension;
    session.roles = roles;
    session.assigned_roles = assigned;
    session.report.flags |= DAW_PLUGIN_VST3_ARA_FLAG_BOUND;
    return DAW_PLUGIN_VST3_ARA_STATUS_BOUND;
}

// The span borrows the bytes of the string. It holds only until that string is changed or the
// session is closed, so a caller that needs the text longer must copy it.
DawPluginVst3AraByteSpanV1 span_of(const std::string& text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

// C linkage makes these the functions the header declares at global scope.
extern "C" {

std::int32_t daw_plugin_vst3_ara_open_probe_session(void* component, DawPluginVst3AraProbeReport* report,
                                                    DawPluginVst3AraProbeSession** out_session, void* context,
                                                    DawPluginVst3AraPlaybackRequestFn callback) noexcept {
    // The report is reset even if another argument is about to be refused, so -1 leaves no values
    // of an earlier call in it. In that case the caller's handle variable is not written.
    if (report != nullptr) reset_report(*report);
    if (report == nullptr || component == nullptr || out_session == nullptr || context == nullptr ||
        callback == nullptr) {
        return -1;
    }
    *out_session = nullptr;
    // The function is noexcept, so an allocation that threw would end the process; the nothrow
    // form turns it into -2, with the handle already null.
    auto* session = new (std::nothrow) ProbeSession(context, callback);
    if (session == nullptr) return -2;

    auto* unknown = static_cast<abi::FUnknown*>(component);
    session->entry_point = query_entry_point<ara::IPlugInEntryPoint>(unknown);
    // Without the first entry point there is no reference to give back and no teardown to run, so
    // the session is deleted at once. The result is still 0 with a null handle: callers must look
    // at the status, not only at the result.
    if (session->entry_point == nullptr) {
        session->report.status = DAW_PLUGIN_VST3_ARA_STATUS_NOT_SUPPORTED;
        copy_out(*session, report);
        delete session;
        return 0;
    }
    session->report.flags |= DAW_PLUGIN_VST3_ARA_FLAG_ENTRY_POINT;
    // The second entry point is optional. Its absence costs a flag and makes the bind use the call
    // without roles, but does not fail the open.
    session->entry_point2 = query_entry_point<ara::IPlugInEntryPoint2>(unknown);
    if (session->entry_point2 != nullptr) session->report.flags |= DAW_PLUGIN_VST3_ARA_FLAG_ENTRY_POINT2;

    // The handle is given out whatever the status, even after a failed factory or controller,
    // because the session now holds entry points that only the teardown phases release.
    session->report.status = open_document_controller(*session);
    copy_out(*session, report);
    *out_session = handle_of(session);
    return 0;
}

std::int32_t daw_plugin_vst3_ara_bind_probe_session(DawPluginVst3AraProbeSession* handle, std::uint32_t known_roles,
                                                    std::uint32_t assigned_roles,
                                                    DawPluginVst3AraProbeReport* report) noexcept {
    if (report == nullptr) return -1;
    // The reset comes before the handle is checked, so a null session answers -1 with a clean
    // report rather than an old one.
    reset_report(*report);
    ProbeSession* session = session_of(handle);
    if (session == nullptr) return -1;
    DawPluginVst3AraProbeReport& own = session->report;
    // The requested roles are recorded even if the call is then rejected, so the report shows what
    // was asked. The session's own assigned_roles changes only in a successful bind.
    own.known_roles = known_roles;
    own.assigned_roles = assigned_roles;
    // Assigned roles must be a subset of the known ones. Known 3 with assigned 4 leaves 4 & ~3 = 4
    // and is invalid; known 5 with assigned 1 leaves 0 and passes.
    if (known_roles > kKnownRoleMask || (assigned_roles & ~known_roles) != 0) {
        own.status = DAW_PLUGIN_VST3_ARA_STATUS_INVALID_ROLES;
    } else if (session->bound) {
        own.status = DAW_PLUGIN_VST3_ARA_STATUS_ALREADY_BOUND;
    } else if (session->document_controller == nullptr) {
        // Nothing to bind to: the plug-in is not asked and the session may
        // not count as bound.
        own.status = DAW_PLUGIN_VST3_ARA_STATUS_BIND_FAILED;
    } else {
        // Set before the plug-in is called, so a bind that fails or throws uses up the only
        // attempt: later calls with valid roles answer ALREADY_BOUND and the plug-in is not asked
        // twice.
        session->bound = true;
        ++own.bind_attempts;
        own.status = bind_extension(*session, known_roles, assigned_roles);
    }
    copy_out(*session, report);
    return 0;
}

std::int32_t daw_plugin_vst3_ara_get_factory_archive_metadata_v1(
    DawPluginVst3AraProbeSession* handle, DawPluginVst3AraFactoryArchiveMetadataV1* metadata) noexcept {
    const ProbeSession* session = session_of(handle);
    // The caller fills in struct_size and version before the call. The size is checked before
    // anything is written, because the assignments below would run past the end of a smaller
    // struct.
    if (session == nullptr || metadata == nullptr ||
        metadata->struct_size < sizeof(DawPluginVst3AraFactoryArchiveMetadataV1) || metadata->version != 1) {
        return -1;
    }
    // The spans point into the session and end with it. If the open refused the factory's
    // metadata, they are all empty and the count is 0, yet the call still returns 0.
    metadata->factory_id = span_of(session->factory_id);
    metadata->document_archive_id = span_of(session->document_archive_id);
    metadata->plug_in_name = span_of(session->plug_in_name);
    metadata->manufacturer_name = span_of(session->manufacturer_name);
    metadata->information_url = span_of(session->information_url);
    metadata->plug_in_version = span_of(session->version);
    metadata->compatible_archive_id_count = session->compatible_archive_ids.size();
    return 0;
}

std::int32_t daw_plugin_vst3_ara_get_compatible_archive_id_v1(DawPluginVst3AraProbeSession* handle,
                                                              std::uint64_t index,
                                                              DawPluginVst3AraByteSpanV1* out_id) noexcept {
    const ProbeSession* session = session_of(handle);
    if (session == nullptr || out_id == nullptr) return -1;
    // Valid indexes run from 0 to one less than the count in the factory metadata; -2 tells the
    // end of the list apart from a bad argument.
    if (index >= session->compatible_archive_ids.size()) return -2;
    *out_id = span_of(session->compatible_archive_ids[index]);
    return 0;
}

std::int32_t daw_plugin_vst3_ara_prepare_companion_destroy(DawPluginVst3AraProbeSession* handle) noexcept {
    ProbeSession* session = session_of(handle);
    if (session == nullptr) return -1;
    // Repeating phase 1 is harmless only until phase 2 has run: before that a second call returns
    // 0, afterwards -7.
    if (session->phase2_done || session->phase3_done) return -7;
    if (session->phase1_done) return 0;
    // With an archive reader or writer still active nothing is changed, so the caller can finish
    // it and call again.
    if (session->active_reader.load() != nullptr || session->active_writer.load() != nullptr) return -2;
    // A failed undo passes its own code on and leaves phase 1 open, with the extension and roles
    // still in place for another attempt.
    if (const std::int32_t undone = undo_bridge_document(*session); undone != 0) return undone;
    // These pointers lead into the plug-in's extension, which must not be used once the companion
    // is gone, so they are dropped before the later phases.
    session->extension = nullptr;
    session->roles = {};
    session->assigned_roles = 0;
    session->phase1_done = true;
    return 0;
}

std::int32_t daw_plugin_vst3_ara_destroy_document_controller_before_companion(
    DawPluginVst3AraProbeSession* handle) noexcept {
    ProbeSession* session = session_of(handle);
    if (session == nullptr) return -1;
    // A finished phase 2 answers 0 again without a second destruction. Otherwise phase 1 must come
    // first, so that the document part is undone while its controller still exists.
    if (session->phase2_done) return 0;
    if (!session->phase1_done) return -2;
    if (session->phase3_done) return -3;
    if (session->malformed_controller) return -6;
    // A session whose open got no controller skips the block and completes the phase, so a failed
    // open can still be torn down.
    if (const ara::ARADocumentControllerInstance* controller = session->document_controller) {
        const ara::ARADocumentControllerInterface* table = controller->documentControllerInterface;
        if (table == nullptr || table->destroyDocumentController == nullptr) return -4;
        try {
            table->destroyDocumentController(controller->documentControllerRef);
        } catch (...) {
            // A controller whose destruction threw is in no known state: the
            // companion must never be destroyed under it.
            session->document_controller = nullptr;
            session->malformed_controller = true;
            return -5;
        }
        // Clearing the pointer keeps the controller from being destroyed twice and meets the test
        // in phase 3, which demands that it is null.
        session->document_controller = nullptr;
    }
    session->phase2_done = true;
    return 0;
}

std::int32_t daw_plugin_vst3_ara_release_companion_entry_points(DawPluginVst3AraProbeSession* handle) noexcept {
    ProbeSession* session = session_of(handle);
    if (session == nullptr) return -1;
    if (session->phase3_done) return 0;
    if (!session->phase1_done) return -2;
    // The entry points are released only after the controller is gone, as they belong to the
    // component that made it.
    if (!session->phase2_done || session->document_controller != nullptr) return -3;
    // This is where a retry ends up after the first entry point's release threw: both pointers are
    // gone, so the phase cannot complete. If only the second one's release threw, a retry goes on
    // with the first and can still finish.
    if (session->entry_point == nullptr && session->entry_point2 == nullptr) return -4;
    // An interface whose release threw is forgotten all the same: a second
    // release could free what the first one did.
    if (auto* second = std::exchange(session->entry_point2, nullptr)) {
        try {
            second->release();
        } catch (...) {
            return -5;
        }
    }
    if (auto* first = std::exchange(session->entry_point, nullptr)) {
        try {
            first->release();
        } catch (...) {
            return -5;
        }
    }
    session->phase3_done = true;
    return 0;
}

std::int32_t daw_plugin_vst3_ara_close_probe_session(DawPluginVst3AraProbeSession* handle) noexcept {
    ProbeSession* session = session_of(handle);
    if (session == nullptr) return 0;
    // On 1 nothing is freed and the handle stays valid, so the caller can run the outstanding
    // phases and close again. A null handle counts as closed.
    if (!session->phase1_done || !session->phase2_done || !session->phase3_done) return 1;
    delete session;
    return 0;
}

} // extern "C"

} // namespace daw::plugin_vst3::ara_shim
