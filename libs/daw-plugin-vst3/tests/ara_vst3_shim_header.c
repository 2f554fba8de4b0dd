/* The ARA shim's header compiled as C: its assertions hold for a C compiler,
 * the layouts a C caller sees go to the C++ test, and a C caller reaches the
 * exported functions by their C names. */
#include "daw/plugin_vst3/ara/ara_vst3_shim.h"

#include "ara_shim_layout.h"

#define DAW_C_SIZE(type) sizeof(type),
#define DAW_C_OFFSET(type, member) offsetof(type, member),
const size_t daw_ara_shim_c_layout[] = {DAW_ARA_SHIM_LAYOUT(DAW_C_SIZE, DAW_C_OFFSET)};
const size_t daw_ara_shim_c_layout_count = sizeof daw_ara_shim_c_layout / sizeof daw_ara_shim_c_layout[0];

int32_t daw_ara_shim_c_open_without_component(DawPluginVst3AraProbeReport* report) {
    DawPluginVst3AraProbeSession* session = 0;
    return daw_plugin_vst3_ara_open_probe_session(0, report, &session, report, 0);
}
