/* Inside an ARA test bundle: what the VST3 side (test_plugin.c built with
 * DTP_ARA) asks of the fake ARA plug-in (ara_plugin.c), its document
 * (ara_document.c), and the throwing variants of its calls
 * (ara_plugin_throw.cpp). */
#ifndef DAW_VST3_TEST_ARA_PLUGIN_H
#define DAW_VST3_TEST_ARA_PLUGIN_H

#include "ara_abi.h"
#include "ara_fake_control.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One entry-point face of a component; its FUnknown calls go to the component. */
typedef struct DtpAraEntryFace {
    const void* vtbl;
    void* component;
} DtpAraEntryFace;

/* The ARA part of one component: its two entry points and the extension
 * instance its last bind handed out. */
typedef struct DtpAraComponent {
    DtpAraEntryFace entry;
    DtpAraEntryFace entry2;
    AraPlugInExtensionInstance extension;
    char role_refs[3];
} DtpAraComponent;

/* `component_face` is the component's FUnknown face. */
void dtp_ara_component_init(DtpAraComponent* ara, void* component_face);
/* The entry-point face answering `iid`, with a reference added; NULL for
 * other ids. */
void* dtp_ara_query_component(DtpAraComponent* ara, const uint8_t* iid);

void dtp_ara_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* A call of the component ("setActive 1", "terminate"), logged with the calling
 * thread when the script asks for it. */
void dtp_ara_note_component(const char* call);
/* From the component's process call: the scripted start requests, without
 * logging or allocating (it runs on the audio thread). */
void dtp_ara_process(void);
/* The script every call follows, and the factory it built. */
const DtpAraScript* dtp_ara_script(void);
const AraFactory* dtp_ara_factory(void);

/* The document of one document controller: the graph the host built, the
 * musical context revision and restored bytes, the reader thread. */
typedef struct DtpAraDocument DtpAraDocument;
DtpAraDocument* dtp_ara_document_create(const AraHostInstance* host);
/* Joins the reader thread and frees the graph and the bytes. */
void dtp_ara_document_destroy(DtpAraDocument* document);
/* Fills the editing, graph and archive slots of a controller's table as the
 * script says. */
void dtp_ara_document_fill_table(AraDocumentControllerTable* table);
/* The document of a live controller, NULL for any other pointer. */
DtpAraDocument* dtp_ara_document_of(void* controller);
/* Joins the reader thread and forgets what was read back. */
void dtp_ara_document_reset(void);

/* Logs "<call> throws" and throws a std::runtime_error. */
void dtp_ara_throw(const char* call) __attribute__((noreturn));
/* Frees a document controller; the throwing destroy runs it first. */
void dtp_ara_free_document_controller(void* controller);

const AraFactory* dtp_ara_get_factory_throwing(void* self);
void dtp_ara_initialize_throwing(const AraInterfaceConfiguration* configuration);
void dtp_ara_uninitialize_throwing(void);
const AraDocumentControllerInstance* dtp_ara_create_document_controller_throwing(
    const AraHostInstance* host, const AraDocumentProperties* properties);
const AraPlugInExtensionInstance* dtp_ara_bind_throwing(void* self, void* controller);
const AraPlugInExtensionInstance* dtp_ara_bind_with_roles_throwing(void* self, void* controller, int32_t known_roles,
                                                                   int32_t assigned_roles);
void dtp_ara_destroy_document_controller_throwing(void* controller);

#ifdef __cplusplus
}
#endif

#endif
