/* A minimal offline LV2 host on lilv, the library under jalv, Ardour and
 * Carla: one instance of a plug-in with its ports connected, the URID map and
 * the features plug-ins ask for, and a way to run it without input. The LV2
 * preset maker and its test use it; neither needs audio or MIDI in. */

#ifndef TALLOWMERE_LV2_OFFLINE_HOST_H
#define TALLOWMERE_LV2_OFFLINE_HOST_H

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

typedef struct Lv2OfflineHost Lv2OfflineHost;

/* Instantiates the plug-in at the rate with every port connected to a
 * buffer of its own (audio buffers of `block` frames, atom buffers holding an
 * empty sequence, controls at their defaults). Null when it cannot. */
Lv2OfflineHost* lv2_offline_host_new (LilvWorld* world, const LilvPlugin* plugin, double rate, uint32_t block);
void lv2_offline_host_free (Lv2OfflineHost* host);

LilvInstance* lv2_offline_host_instance (Lv2OfflineHost* host);
LV2_URID_Map* lv2_offline_host_map (Lv2OfflineHost* host);
LV2_URID_Unmap* lv2_offline_host_unmap (Lv2OfflineHost* host);
const LV2_Feature* const* lv2_offline_host_features (Lv2OfflineHost* host);

/* Activates the instance, runs one block without input, deactivates it: the
 * work an audio thread does before a host saves a state. */
void lv2_offline_host_run_block (Lv2OfflineHost* host);

/* JUCE's own text form of a memory block ("<size>.<characters>"), the form
 * JUCE's LV2 wrapper keeps the plug-in state in. The result is malloc'ed. */
char* lv2_juce_block_to_text (const uint8_t* bytes, size_t size);

#ifdef __cplusplus
}
#endif

#endif
