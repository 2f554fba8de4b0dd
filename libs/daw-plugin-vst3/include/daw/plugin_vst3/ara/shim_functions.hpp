#pragma once
// The ARA shim's fifteen functions as one table: the session layer reaches
// the shim only through it. `ara_vst3_shim_functions` is the shim itself; a
// test hands a session a table whose entries wrap it, to see how the session
// takes answers the shim itself never gives. Plain data, any thread.

#include "daw/plugin_vst3/ara/ara_vst3_shim.h"

namespace daw::plugin_vst3 {

struct AraShimFunctions {
    decltype(&daw_plugin_vst3_ara_open_probe_session) open_probe_session;
    decltype(&daw_plugin_vst3_ara_bind_probe_session) bind_probe_session;
    decltype(&daw_plugin_vst3_ara_get_factory_archive_metadata_v1) get_factory_archive_metadata;
    decltype(&daw_plugin_vst3_ara_get_compatible_archive_id_v1) get_compatible_archive_id;
    decltype(&daw_plugin_vst3_ara_install_bridge_model) install_bridge_model;
    decltype(&daw_plugin_vst3_ara_restore_archive_v1) restore_archive;
    decltype(&daw_plugin_vst3_ara_assign_bridge_model) assign_bridge_model;
    decltype(&daw_plugin_vst3_ara_update_musical_context) update_musical_context;
    decltype(&daw_plugin_vst3_ara_store_archive_v1) store_archive;
    decltype(&daw_plugin_vst3_ara_archive_result_view_v1) archive_result_view;
    decltype(&daw_plugin_vst3_ara_destroy_archive_result_v1) destroy_archive_result;
    decltype(&daw_plugin_vst3_ara_prepare_companion_destroy) prepare_companion_destroy;
    decltype(&daw_plugin_vst3_ara_destroy_document_controller_before_companion)
        destroy_document_controller_before_companion;
    decltype(&daw_plugin_vst3_ara_release_companion_entry_points) release_companion_entry_points;
    decltype(&daw_plugin_vst3_ara_close_probe_session) close_probe_session;
};

// The shim's own functions.
[[nodiscard]] const AraShimFunctions& ara_vst3_shim_functions() noexcept;

} // namespace daw::plugin_vst3
