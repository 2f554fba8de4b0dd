/*
 * Collects the shim's entry points, from opening a session to closing it, in one constant table of
 * function pointers that callers reach through a single accessor.
 */
#include "daw/plugin_vst3/ara/shim_functions.hpp"

namespace daw::plugin_vst3 {

namespace {

// Filled by position, so the order must follow the struct's fields; constinit has the table ready
// before dynamic initializers run.
constinit const AraShimFunctions kAraVst3Shim{
    &daw_plugin_vst3_ara_open_probe_session,
    &daw_plugin_vst3_ara_bind_probe_session,
    &daw_plugin_vst3_ara_get_factory_archive_metadata_v1,
    &daw_plugin_vst3_ara_get_compatible_archive_id_v1,
    &daw_plugin_vst3_ara_install_bridge_model,
    &daw_plugin_vst3_ara_restore_archive_v1,
    &daw_plugin_vst3_ara_assign_bridge_model,
    &daw_plugin_vst3_ara_update_musical_context,
    &daw_plugin_vst3_ara_store_archive_v1,
    &daw_plugin_vst3_ara_archive_result_view_v1,
    &daw_plugin_vst3_ara_destroy_archive_result_v1,
    &daw_plugin_vst3_ara_prepare_companion_destroy,
    &daw_plugin_vst3_ara_destroy_document_controller_before_companion,
    &daw_plugin_vst3_ara_release_companion_entry_points,
    &daw_plugin_vst3_ara_close_probe_session,
};

} // namespace

const AraShimFunctions& ara_vst3_shim_functions() noexcept { return kAraVst3Shim; }

} // namespace daw::plugin_vst3
