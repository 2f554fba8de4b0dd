/* Class ids and parameter ids of the test bundles, shared by the bundles and
 * the tests that load them. Every class id is 16 ASCII characters, so its hex
 * form is the hex of those characters. */
#ifndef DAW_VST3_TEST_BUNDLE_IDS_H
#define DAW_VST3_TEST_BUNDLE_IDS_H

#define DTP_GAIN_COMPONENT_CID "DTPGainComponent"
#define DTP_GAIN_CONTROLLER_CID "DTPGainControllr"
#define DTP_SYNTH_CID "DTPSynthInstrmnt"
#define DTP_PLAIN_EFFECT_CID "DTPPlainEffect00"
#define DTP_MANY_CID_PREFIX "DTP-Many-Class" /* followed by two decimal digits */
#define DTP_ARA_FACTORY_CID "DTPAraMainFactry" /* the ARA bundles' main factory class */

/* The catalog bundle: classes that exercise the class descriptions. */
#define DTP_CATALOG_EFFECT_CID "DTPCatalogEffect"
#define DTP_CATALOG_ARA_CID "DTPCatalogAraFx0"
#define DTP_CATALOG_ARA_FACTORY_CID "DTPCatalogAraMfc"
#define DTP_CATALOG_CONTROLLER_CID "DTPCatalogCtrllr"
#define DTP_CATALOG_BROKEN_CID "DTPCatalogBroken"
#define DTP_CATALOG_LONG_NAME_CID "DTPCatalogLongNm"
#define DTP_CATALOG_LOWER_ARA_CID "DTPCatalogLowAra"

/* The catalog's effect reports these bus counts, to be clamped by the host. */
#define DTP_CATALOG_EFFECT_EVENT_INPUTS (-1)
#define DTP_CATALOG_EFFECT_AUDIO_OUTPUTS 70000

/* The gain class of the bundle that describes its classes only in wide records. */
#define DTP_WIDE_GAIN_NAME "DTP Wide Gain \xC3\xBC \xE2\x99\xAB \xF0\x9D\x84\x9E" /* ü ♫ 𝄞 */
#define DTP_WIDE_GAIN_VENDOR "DTP W\xC3\xAF\x64\x65 Vendor"                        /* ï */

#define DTP_GAIN_PARAM_GAIN 100u
#define DTP_GAIN_PARAM_MODE 101u
#define DTP_GAIN_PARAM_OVERDRIVE 103u
#define DTP_SYNTH_PARAM_LEVEL 200u
#define DTP_SYNTH_PARAM_BEND 201u

#endif
