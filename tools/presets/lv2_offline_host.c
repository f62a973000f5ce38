/*
 * Runs one LV2 plug-in through lilv with no audio device, and turns raw bytes into JUCE's text
 * form. Creating a host fills the options and features, gives each port a buffer, instantiates the
 * plug-in and connects the ports; a block can then be run, and freeing undoes it all. The URID
 * table in the host serves both the plug-in and the caller, so their numbers agree. The text
 * conversion stands apart and needs no host.
 */
#include "lv2_offline_host.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum
{
    maxUris = 512,
    atomCapacity = 1 << 14
};

/* At most one of audio and atom is set. When both are null the port is connected to control, so
   the null pointers also tell the kind of port. */
typedef struct
{
    float* audio;
    uint64_t* atom; /* 8-byte aligned */
    float control;
    int atomInput;
} PortBuffer;

/* The options and features hold pointers to other fields of the same struct, and the plug-in is
   handed them, so a host must stay at its address and not be copied. */
struct Lv2OfflineHost
{
    char* uris[maxUris];
    uint32_t uriCount;
    LV2_URID_Map map;
    LV2_URID_Unmap unmap;
    int32_t minBlock, maxBlock;
    float rate;
    LV2_Options_Option options[5];
    LV2_Feature mapFeature, unmapFeature, optionsFeature, boundedFeature;
    const LV2_Feature* features[5];
    uint32_t block;
    uint32_t portCount;
    PortBuffer* ports;
    LilvInstance* instance;
};

/* A URID is the table index plus one, which keeps 0 free for failure: the first URI mapped gets 1,
   the next new one 2, and a repeated one its old number. The table owns a copy of each string. */
static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
{
    Lv2OfflineHost* h = (Lv2OfflineHost*) handle;
    for (uint32_t i = 0; i < h->uriCount; ++i)
        if (strcmp (h->uris[i], uri) == 0)
            return i + 1;
    if (h->uriCount == maxUris)
        return 0; /* the LV2 way of saying "cannot map" */
    h->uris[h->uriCount] = strdup (uri);
    return ++h->uriCount;
}

static const char* unmapUri (LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    Lv2OfflineHost* h = (Lv2OfflineHost*) handle;
    return urid >= 1 && urid <= h->uriCount ? h->uris[urid - 1] : NULL;
}

/* The size in an atom header leaves out the header itself: an empty sequence counts only its
   8-byte body, and an output offers 16384 - 8 = 16376 bytes. A run may overwrite an output's
   header, so this is needed before each one. */
static void emptySequence (Lv2OfflineHost* h, PortBuffer* p)
{
    LV2_Atom_Sequence* s = (LV2_Atom_Sequence*) p->atom;
    if (p->atomInput)
    {
        s->atom.size = sizeof (LV2_Atom_Sequence_Body);
        s->atom.type = mapUri (h, LV2_ATOM__Sequence);
        s->body.unit = 0;
        s->body.pad = 0;
    }
    else
    {
        /* An output: the room the plug-in may fill. */
        s->atom.size = atomCapacity - sizeof (LV2_Atom);
        s->atom.type = mapUri (h, LV2_ATOM__Chunk);
    }
}

Lv2OfflineHost* lv2_offline_host_new (LilvWorld* world, const LilvPlugin* plugin, double rate, uint32_t block)
{
    Lv2OfflineHost* h = (Lv2OfflineHost*) calloc (1, sizeof (Lv2OfflineHost));
    if (h == NULL)
        return NULL;
    h->map.handle = h;
    h->map.map = mapUri;
    h->unmap.handle = h;
    h->unmap.unmap = unmapUri;
    h->minBlock = 1;
    h->maxBlock = (int32_t) block;
    h->rate = (float) rate;
    h->block = block;
    const LV2_URID intType = mapUri (h, LV2_ATOM__Int), floatType = mapUri (h, LV2_ATOM__Float);
    /* The values are pointers into the host, so they outlive this local array. The zeroed last
       entry ends the list for the plug-in. */
    const LV2_Options_Option options[5] = {
        { LV2_OPTIONS_INSTANCE, 0, mapUri (h, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &h->minBlock },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (h, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &h->maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (h, LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType,
          &h->maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (h, LV2_PARAMETERS__sampleRate), sizeof (float), floatType, &h->rate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL },
    };
    memcpy (h->options, options, sizeof options);
    h->mapFeature = (LV2_Feature) { LV2_URID__map, &h->map };
    h->unmapFeature = (LV2_Feature) { LV2_URID__unmap, &h->unmap };
    h->optionsFeature = (LV2_Feature) { LV2_OPTIONS__options, h->options };
    h->boundedFeature = (LV2_Feature) { LV2_BUF_SIZE__boundedBlockLength, NULL };
    h->features[0] = &h->mapFeature;
    h->features[1] = &h->unmapFeature;
    h->features[2] = &h->optionsFeature;
    h->features[3] = &h->boundedFeature;
    h->features[4] = NULL;

    LilvNode* input = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* audio = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* atom = lilv_new_uri (world, LV2_ATOM__AtomPort);
    h->portCount = lilv_plugin_get_num_ports (plugin);
    /* Zeroed entries let lv2_offline_host_free clean up after a loop that stopped halfway. */
    h->ports = (PortBuffer*) calloc (h->portCount, sizeof (PortBuffer));
    float* defaults = (float*) calloc (h->portCount, sizeof (float));
    int ok = h->ports != NULL && defaults != NULL;
    if (ok)
        lilv_plugin_get_port_ranges_float (plugin, NULL, NULL, defaults);
    for (uint32_t i = 0; ok && i < h->portCount; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
        PortBuffer* p = &h->ports[i];
        /* lilv reports NaN for a port without a default. */
        p->control = isnan (defaults[i]) ? 0.0f : defaults[i];
        if (lilv_port_is_a (plugin, port, audio))
        {
            ok = (p->audio = (float*) calloc (block, sizeof (float))) != NULL;
        }
        else if (lilv_port_is_a (plugin, port, atom))
        {
            p->atomInput = lilv_port_is_a (plugin, port, input);
            ok = (p->atom = (uint64_t*) calloc (atomCapacity / 8, 8)) != NULL;
        }
    }
    free (defaults);
    lilv_node_free (input);
    lilv_node_free (audio);
    lilv_node_free (atom);

    /* If a buffer is missing, instance keeps its null from calloc, so the check below covers both
       kinds of failure. */
    if (ok)
        h->instance = lilv_plugin_instantiate (plugin, rate, h->features);
    if (h->instance == NULL)
    {
        lv2_offline_host_free (h);
        return NULL;
    }
    for (uint32_t i = 0; i < h->portCount; ++i)
    {
        PortBuffer* p = &h->ports[i];
        void* buffer = p->audio != NULL ? (void*) p->audio : p->atom != NULL ? (void*) p->atom : (void*) &p->control;
        lilv_instance_connect_port (h->instance, i, buffer);
    }
    return h;
}

/* Takes null and half-built hosts. The instance goes first, because it still holds pointers to the
   buffers, features and strings released after it. */
void lv2_offline_host_free (Lv2OfflineHost* h)
{
    if (h == NULL)
        return;
    if (h->instance != NULL)
        lilv_instance_free (h->instance);
    for (uint32_t i = 0; h->ports != NULL && i < h->portCount; ++i)
    {
        free (h->ports[i].audio);
        free (h->ports[i].atom);
    }
    free (h->ports);
    for (uint32_t i = 0; i < h->uriCount; ++i)
        free (h->uris[i]);
    free (h);
}

LilvInstance* lv2_offline_host_instance (Lv2OfflineHost* h) { return h->instance; }

LV2_URID_Map* lv2_offline_host_map (Lv2OfflineHost* h) { return &h->map; }

LV2_URID_Unmap* lv2_offline_host_unmap (Lv2OfflineHost* h) { return &h->unmap; }

const LV2_Feature* const* lv2_offline_host_features (Lv2OfflineHost* h) { return h->features; }

/* Only the atom buffers are reset here; audio buffers keep what the last run left in them. */
void lv2_offline_host_run_block (Lv2OfflineHost* h)
{
    for (uint32_t i = 0; i < h->portCount; ++i)
        if (h->ports[i].atom != NULL)
            emptySequence (h, &h->ports[i]);
    lilv_instance_activate (h->instance);
    lilv_instance_run (h->instance, h->block);
    lilv_instance_deactivate (h->instance);
}

/* For the single byte 0xFF the groups are 63 and, from the two bits left, 3, which gives "1.+C".
   The caller frees the result. */
char* lv2_juce_block_to_text (const uint8_t* bytes, size_t size)
{
    /* Six bits at a time from the lowest bit of the first byte upwards. */
    static const char table[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const size_t chars = (size * 8 + 5) / 6;
    /* The 24 extra bytes hold up to 20 digits of a 64-bit size, the dot and the terminator. */
    char* text = (char*) malloc (24 + chars);
    if (text == NULL)
        return NULL;
    size_t n = (size_t) sprintf (text, "%zu.", size);
    for (size_t i = 0; i < chars; ++i)
    {
        unsigned value = 0;
        for (unsigned b = 0; b < 6; ++b)
        {
            const size_t bit = i * 6 + b;
            /* Bits past the end count as zero, which fills up the last group without reading
               beyond the input. */
            if (bit < size * 8 && (bytes[bit / 8] >> (bit % 8)) & 1u)
                value |= 1u << b;
        }
        text[n++] = table[value];
    }
    text[n] = '\0';
    return text;
}
