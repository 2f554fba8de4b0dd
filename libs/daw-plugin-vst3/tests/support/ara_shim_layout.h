/* Every record of the ARA shim's C header with the offsets of its members, as
 * an X-macro list: one C and one C++ translation unit expand it so that a
 * test can compare what the two compilers lay out. */
#ifndef DAW_VST3_TEST_ARA_SHIM_LAYOUT_H
#define DAW_VST3_TEST_ARA_SHIM_LAYOUT_H

/* Calls the caller's SIZE once per record and OFFSET once per listed member, always in the same
   order, so tables built from it in C and in C++ can be compared index by index.
   DawPluginVst3AraBarSignature, for instance, yields three entries: its size, then the offsets of
   denominator and position. Its leading member is left out, since a C struct's first member is at
   offset zero. Nothing separates the calls, so SIZE and OFFSET must supply their own comma or
   semicolon. A new member needs its own OFFSET line: swapping two members of equal size leaves the
   record's size unchanged, and only the offsets show it. */
#define DAW_ARA_SHIM_LAYOUT(SIZE, OFFSET)                                      \
    SIZE(DawPluginVst3AraByteSpanV1)                                           \
    OFFSET(DawPluginVst3AraByteSpanV1, len)                                    \
    SIZE(DawPluginVst3AraProbeReport)                                          \
    OFFSET(DawPluginVst3AraProbeReport, status)                                \
    OFFSET(DawPluginVst3AraProbeReport, lowest_api_generation)                 \
    OFFSET(DawPluginVst3AraProbeReport, highest_api_generation)                \
    OFFSET(DawPluginVst3AraProbeReport, api_generation)                        \
    OFFSET(DawPluginVst3AraProbeReport, flags)                                 \
    OFFSET(DawPluginVst3AraProbeReport, known_roles)                           \
    OFFSET(DawPluginVst3AraProbeReport, assigned_roles)                        \
    OFFSET(DawPluginVst3AraProbeReport, bind_attempts)                         \
    OFFSET(DawPluginVst3AraProbeReport, factory_id)                            \
    OFFSET(DawPluginVst3AraProbeReport, plug_in_name)                          \
    OFFSET(DawPluginVst3AraProbeReport, manufacturer_name)                     \
    OFFSET(DawPluginVst3AraProbeReport, version)                               \
    SIZE(DawPluginVst3AraTempoEntry)                                           \
    OFFSET(DawPluginVst3AraTempoEntry, quarter_position)                       \
    SIZE(DawPluginVst3AraBarSignature)                                         \
    OFFSET(DawPluginVst3AraBarSignature, denominator)                          \
    OFFSET(DawPluginVst3AraBarSignature, position)                             \
    SIZE(DawPluginVst3AraMusicalContextContent)                                \
    OFFSET(DawPluginVst3AraMusicalContextContent, revision)                    \
    OFFSET(DawPluginVst3AraMusicalContextContent, tempo_entry_count)           \
    OFFSET(DawPluginVst3AraMusicalContextContent, tempo_entries)               \
    OFFSET(DawPluginVst3AraMusicalContextContent, bar_signature_count)         \
    OFFSET(DawPluginVst3AraMusicalContextContent, bar_signatures)              \
    SIZE(DawPluginVst3AraBridgeModel)                                          \
    OFFSET(DawPluginVst3AraBridgeModel, document_name)                         \
    OFFSET(DawPluginVst3AraBridgeModel, musical_context_name)                  \
    OFFSET(DawPluginVst3AraBridgeModel, region_sequence_name)                  \
    OFFSET(DawPluginVst3AraBridgeModel, audio_source_name)                     \
    OFFSET(DawPluginVst3AraBridgeModel, audio_source_persistent_id)            \
    OFFSET(DawPluginVst3AraBridgeModel, audio_modification_name)               \
    OFFSET(DawPluginVst3AraBridgeModel, audio_modification_persistent_id)      \
    OFFSET(DawPluginVst3AraBridgeModel, playback_region_name)                  \
    OFFSET(DawPluginVst3AraBridgeModel, sample_rate)                           \
    OFFSET(DawPluginVst3AraBridgeModel, start_in_playback_seconds)             \
    OFFSET(DawPluginVst3AraBridgeModel, duration_seconds)                      \
    OFFSET(DawPluginVst3AraBridgeModel, sample_count)                          \
    OFFSET(DawPluginVst3AraBridgeModel, channel_count)                         \
    OFFSET(DawPluginVst3AraBridgeModel, channels)                              \
    OFFSET(DawPluginVst3AraBridgeModel, musical_context)                       \
    SIZE(DawPluginVst3AraFactoryArchiveMetadataV1)                             \
    OFFSET(DawPluginVst3AraFactoryArchiveMetadataV1, version)                  \
    OFFSET(DawPluginVst3AraFactoryArchiveMetadataV1, factory_id)               \
    OFFSET(DawPluginVst3AraFactoryArchiveMetadataV1, document_archive_id)      \
    OFFSET(DawPluginVst3AraFactoryArchiveMetadataV1, plug_in_name)             \
    OFFSET(DawPluginVst3AraFactoryArchiveMetadataV1, manufacturer_name)        \
    OFFSET(DawPluginVst3AraFactoryArchiveMetadataV1, information_url)          \
    OFFSET(DawPluginVst3AraFactoryArchiveMetadataV1, plug_in_version)          \
    OFFSET(DawPluginVst3AraFactoryArchiveMetadataV1, compatible_archive_id_count) \
    SIZE(DawPluginVst3AraArchiveRestoreRequestV1)                              \
    OFFSET(DawPluginVst3AraArchiveRestoreRequestV1, version)                   \
    OFFSET(DawPluginVst3AraArchiveRestoreRequestV1, max_archive_bytes)         \
    OFFSET(DawPluginVst3AraArchiveRestoreRequestV1, factory_id)                \
    OFFSET(DawPluginVst3AraArchiveRestoreRequestV1, archive_id)                \
    OFFSET(DawPluginVst3AraArchiveRestoreRequestV1, archive)

#endif
