// The fake ARA plug-in's calls that throw, as a C++ plug-in's may: each logs
// "<call> throws" and throws a std::runtime_error into its caller. The C
// sources are built with unwind tables, so a throw may pass through them.

#include "ara_plugin.h"

#include <stdexcept>

extern "C" {

const AraFactory* dtp_ara_get_factory_throwing(void*) {
    dtp_ara_log("getFactory throws");
    throw std::runtime_error("getFactory");
}

void dtp_ara_initialize_throwing(const AraInterfaceConfiguration*) {
    dtp_ara_log("initializeARAWithConfiguration throws");
    throw std::runtime_error("initializeARAWithConfiguration");
}

void dtp_ara_uninitialize_throwing(void) {
    dtp_ara_log("uninitializeARA throws");
    throw std::runtime_error("uninitializeARA");
}

const AraDocumentControllerInstance* dtp_ara_create_document_controller_throwing(const AraHostInstance*,
                                                                                const AraDocumentProperties*) {
    dtp_ara_log("createDocumentControllerWithDocument throws");
    throw std::runtime_error("createDocumentControllerWithDocument");
}

const AraPlugInExtensionInstance* dtp_ara_bind_throwing(void*, void*) {
    dtp_ara_log("bindToDocumentController throws");
    throw std::runtime_error("bindToDocumentController");
}

const AraPlugInExtensionInstance* dtp_ara_bind_with_roles_throwing(void*, void*, int32_t, int32_t) {
    dtp_ara_log("bindToDocumentControllerWithRoles throws");
    throw std::runtime_error("bindToDocumentControllerWithRoles");
}

void dtp_ara_throw(const char* call) {
    dtp_ara_log("%s throws", call);
    throw std::runtime_error(call);
}

void dtp_ara_destroy_document_controller_throwing(void* controller) {
    dtp_ara_free_document_controller(controller);
    dtp_ara_log("destroyDocumentController throws");
    throw std::runtime_error("destroyDocumentController");
}

} // extern "C"
