// A small offline LV2 host on lilv (the host library under jalv, Ardour and
// Carla), for the LV2 check: it instantiates one plug-in, optionally restores
// a saved state, feeds MIDI note-ons and a rolling transport through the atom
// input, renders a number of frames and writes every audio output, and
// optionally saves the plug-in's state the way hosts do (lilv_state_save).
//
//   lv2_host [options] PLUGIN_URI
//     --rate HZ            sample rate (48000)
//     --block N            frames per run() call (512)
//     --frames N           frames to render (48000)
//     --control SYM=VALUE  set an input control port
//     --param URI=VALUE    set a float parameter (patch:Set) before the first frame
//     --note FRAME:NOTE:VELOCITY   note-on on channel 10 at an absolute frame
//     --transport BPM      a host transport in 4/4 at BPM, rolling from the
//                          timeline's start; it sends a time:Position with
//                          time:beat at the start of every run() call
//     --changes-only       send the time:Position only in a run() where the
//                          transport started, stopped or moved or the tempo
//                          changed, and without time:beat, as Ardour does
//     --stop FRAME         the transport stops at rendered frame FRAME
//     --play FRAME         the transport rolls on from rendered frame FRAME
//     --locate FRAME:TIMELINE  at rendered frame FRAME the transport moves to
//                          timeline frame TIMELINE (rolling or not, as it was)
//     --tempo-change TIMELINE:BPM  the tempo map changes to BPM at timeline
//                          frame TIMELINE (ascending; up to 16)
//     --state-in FILE      restore this state (a state.ttl) before activation
//     --state-out DIR      save the state into DIR after rendering
//     --audio-out FILE     interleaved 32-bit float frames of all audio outputs
//     --ports              print the ports and exit
//
// Runs are cut at every --stop, --play and --locate frame, so the transport
// changes at the first frame of a run, where hosts report it.
//
// Compiled by scripts/linux/lv2_check.sh:
//   cc -O2 -o lv2_host lv2_host.c $(pkg-config --cflags --libs lilv-0)

#define _POSIX_C_SOURCE 200809L

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Every option table has a fixed size. An option whose table is full no longer matches its branch
// in main and ends in usage(). atomCapacity is in bytes and must stay a multiple of 8, because the
// buffers are allocated as 64-bit words.
enum
{
    maxUrids = 1024,
    atomCapacity = 1 << 16,
    maxNotes = 256,
    maxControls = 16,
    maxCommands = 64,
    maxTempos = 16
};

// Entry i holds the URI of URID i + 1, which leaves 0 free as LV2's "no URID". Entries are never
// removed or moved, so an id stays valid for the whole run.
typedef struct
{
    char* uris[maxUrids];
    uint32_t count;
} UridTable;

// Looks the URI up one by one and appends a copy on first use, returning the count after the
// append. The first URI lands in uris[0] and gets 1, and asking for it again gives 1 again.
static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
{
    UridTable* t = (UridTable*) handle;
    for (uint32_t i = 0; i < t->count; ++i)
        if (strcmp (t->uris[i], uri) == 0)
            return i + 1;
    // Exits instead of returning 0, LV2's answer for a failed mapping, so a run never goes on with
    // an unmapped URI.
    if (t->count == maxUrids)
    {
        fprintf (stderr, "lv2_host: URID table full\n");
        exit (1);
    }
    t->uris[t->count] = strdup (uri);
    return ++t->count;
}

// The reverse of mapUri: 0 and ids not yet handed out give NULL. The string stays the table's, so
// the caller must not free it.
static const char* unmapUri (LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    UridTable* t = (UridTable*) handle;
    return urid >= 1 && urid <= t->count ? t->uris[urid - 1] : NULL;
}

// main's names[] is indexed by these values, so a new kind needs its name at the same position
// there. portOther is zero, which is also what a freshly calloc'd Port holds.
typedef enum
{
    portOther,
    portAudioIn,
    portAudioOut,
    portControlIn,
    portControlOut,
    portAtomIn,
    portAtomOut
} PortKind;

// At most one of audio and atom is allocated, according to kind, and main picks the buffer to
// connect by which one is not NULL. symbol is borrowed from lilv and must not be freed or used
// after the world is gone.
typedef struct
{
    PortKind kind;
    const char* symbol;
    float control;
    float* audio;
    uint64_t* atom;  // 8-byte aligned atom buffer
} Port;

// frame counts rendered frames, not timeline frames, so a stopped or relocated transport does not
// shift the notes.
typedef struct
{
    long frame;
    int note;
    int velocity;
} Note;

typedef enum
{
    commandStop,
    commandPlay,
    commandLocate
} CommandKind;

// Commands stay in command-line order, unsorted. main scans them all before each run, so several
// at the same frame take effect in the order they were given.
typedef struct
{
    long frame;  // rendered frame
    CommandKind kind;
    long timeline;  // --locate's target
} Command;

// The host's tempo map: tempo[0] from the timeline's start, tempo[i] from
// frame[i] on.
typedef struct
{
    // Strictly ascending, starting with frame[0] = 0. Both lookups below stop at the first entry
    // that lies later, so they depend on this order.
    long frame[maxTempos];
    double bpm[maxTempos];
    int count;
    double rate;
} TempoMap;

// Finds the last entry that starts at or before the frame, so a change holds from its own frame
// on. With entries at 0 and 48000, frame 47999 gives 0 and frame 48000 gives 1.
static int tempoIndexAt (const TempoMap* m, long frame)
{
    int i = 0;
    while (i + 1 < m->count && frame >= m->frame[i + 1])
        ++i;
    return i;
}

// Beats (quarter notes) from the timeline's start to a frame.
static double beatAt (const TempoMap* m, long frame)
{
    // Adds up the finished tempo segments, then the part of the current one. At 48000 Hz with 120
    // BPM, then 60 from frame 48000, frame 96000 gives 2 beats for the first segment plus 1 for
    // the second, 3 in all.
    double beat = 0;
    int i = 0;
    for (; i + 1 < m->count && frame >= m->frame[i + 1]; ++i)
        beat += (double) (m->frame[i + 1] - m->frame[i]) * m->bpm[i] / 60.0 / m->rate;
    return beat + (double) (frame - m->frame[i]) * m->bpm[i] / 60.0 / m->rate;
}

// Handed as user data to both state callbacks. ports is in the plug-in's own port order, so
// ports[i] is the port with index i.
typedef struct
{
    const LilvPlugin* plugin;
    Port* ports;
    uint32_t portCount;
} Host;

static Port* portBySymbol (Host* h, const char* symbol)
{
    for (uint32_t i = 0; i < h->portCount; ++i)
        if (h->ports[i].symbol != NULL && strcmp (h->ports[i].symbol, symbol) == 0)
            return &h->ports[i];
    return NULL;
}

// lilv_state_restore calls this for the port values in the state. Values for unknown symbols, for
// ports other than control inputs, or of another size than a float are passed over silently,
// unlike a wrong --control, which ends the run.
static void setPortValue (const char* symbol, void* userData, const void* value, uint32_t size, uint32_t type)
{
    (void) type;
    Port* p = portBySymbol ((Host*) userData, symbol);
    if (p != NULL && p->kind == portControlIn && size == sizeof (float))
        memcpy (&p->control, value, sizeof (float));
}

// At file scope because getPortValue receives only the Host. main must map it before a state is
// saved.
static LV2_URID floatType;

// Called by lilv while it builds the state to save. It hands out a pointer to the control value
// itself, so the ports array must outlive the call. NULL with zero size and type means there is no
// value to save.
static const void* getPortValue (const char* symbol, void* userData, uint32_t* size, uint32_t* type)
{
    Port* p = portBySymbol ((Host*) userData, symbol);
    if (p != NULL && p->kind == portControlIn)
    {
        *size = sizeof (float);
        *type = floatType;
        return &p->control;
    }
    *size = 0;
    *type = 0;
    return NULL;
}

// One table serves the plug-in, the atom forge and the state functions, so an id means the same
// URI to all of them. Being static it starts zeroed, which is an empty table.
static UridTable urids;

// Does not return, and callers rely on it: after a missing '=' the parser would otherwise write
// through a null pointer. The exit code 2 tells bad arguments from the 1 of a failed run.
static void usage (void)
{
    fprintf (stderr, "usage: lv2_host [--rate HZ] [--block N] [--frames N] [--control SYM=VALUE] "
                     "[--param URI=VALUE] [--note FRAME:NOTE:VEL] [--transport BPM] [--changes-only] [--stop FRAME] "
                     "[--play FRAME] [--locate FRAME:TIMELINE] [--tempo-change TIMELINE:BPM] [--state-in FILE] "
                     "[--state-out DIR] [--audio-out FILE] [--ports] PLUGIN_URI\n");
    exit (2);
}

int main (int argc, char** argv)
{
    double rate = 48000;
    int block = 512;
    long frames = 48000;
    // At zero or below no time:Position is sent at all, though the timeline position is still
    // counted.
    double transportBpm = 0;
    int changesOnly = 0;
    Command commands[maxCommands];
    int commandCount = 0;
    // The count starts at 1 because entry 0 is the --transport tempo. Its BPM and the rate are
    // filled in after parsing, so the options may come in any order.
    TempoMap tempo = { { 0 }, { 0 }, 1, 0 };
    const char* stateIn = NULL;
    const char* stateOut = NULL;
    const char* audioOut = NULL;
    const char* uri = NULL;
    int listPorts = 0;
    Note notes[maxNotes];
    int noteCount = 0;
    char* controlSymbols[maxControls];
    float controlValues[maxControls];
    int controlCount = 0;
    char* paramUris[maxControls];
    float paramValues[maxControls];
    int paramCount = 0;

    for (int i = 1; i < argc; ++i)
    {
        const char* a = argv[i];
        // False for the last argument, so an option that lacks its value matches no branch and
        // ends in usage().
        const int hasValue = i + 1 < argc;
        if (strcmp (a, "--rate") == 0 && hasValue)
            rate = atof (argv[++i]);
        else if (strcmp (a, "--block") == 0 && hasValue)
            block = atoi (argv[++i]);
        else if (strcmp (a, "--frames") == 0 && hasValue)
            frames = atol (argv[++i]);
        else if (strcmp (a, "--transport") == 0 && hasValue)
            transportBpm = atof (argv[++i]);
        else if (strcmp (a, "--changes-only") == 0)
            changesOnly = 1;
        else if ((strcmp (a, "--stop") == 0 || strcmp (a, "--play") == 0) && hasValue && commandCount < maxCommands)
        {
            Command* c = &commands[commandCount++];
            c->kind = strcmp (a, "--stop") == 0 ? commandStop : commandPlay;
            c->frame = atol (argv[++i]);
            c->timeline = 0;
        }
        else if (strcmp (a, "--locate") == 0 && hasValue && commandCount < maxCommands)
        {
            Command* c = &commands[commandCount++];
            c->kind = commandLocate;
            if (sscanf (argv[++i], "%ld:%ld", &c->frame, &c->timeline) != 2)
                usage();
        }
        else if (strcmp (a, "--tempo-change") == 0 && hasValue && tempo.count < maxTempos)
        {
            // Parsed into the next free slot, which counts only once ++count is reached. Comparing
            // with the previous entry keeps the map strictly ascending, and as entry 0 is at frame
            // 0, a first change must be at frame 1 or later.
            if (sscanf (argv[++i], "%ld:%lf", &tempo.frame[tempo.count], &tempo.bpm[tempo.count]) != 2
                || tempo.frame[tempo.count] <= tempo.frame[tempo.count - 1] || tempo.bpm[tempo.count] <= 0)
                usage();
            ++tempo.count;
        }
        else if (strcmp (a, "--state-in") == 0 && hasValue)
            stateIn = argv[++i];
        else if (strcmp (a, "--state-out") == 0 && hasValue)
            stateOut = argv[++i];
        else if (strcmp (a, "--audio-out") == 0 && hasValue)
            audioOut = argv[++i];
        else if (strcmp (a, "--ports") == 0)
            listPorts = 1;
        else if (strcmp (a, "--note") == 0 && hasValue && noteCount < maxNotes)
        {
            Note* n = &notes[noteCount++];
            if (sscanf (argv[++i], "%ld:%d:%d", &n->frame, &n->note, &n->velocity) != 3)
                usage();
        }
        else if (strcmp (a, "--control") == 0 && hasValue && controlCount < maxControls)
        {
            // A copy, so that the '=' can be overwritten without changing argv. It stays allocated
            // because controlSymbols keeps pointing into it.
            char* spec = strdup (argv[++i]);
            char* eq = strchr (spec, '=');
            if (eq == NULL)
                usage();
            *eq = '\0';
            controlSymbols[controlCount] = spec;
            controlValues[controlCount++] = (float) atof (eq + 1);
        }
        else if (strcmp (a, "--param") == 0 && hasValue && paramCount < maxControls)
        {
            char* spec = strdup (argv[++i]);
            // Splits at the last '=', since a URI may contain one itself: text ending in "a=b=0.5"
            // gives a URI ending in "a=b" and the value 0.5.
            char* eq = strrchr (spec, '=');
            if (eq == NULL)
                usage();
            *eq = '\0';
            paramUris[paramCount] = spec;
            paramValues[paramCount++] = (float) atof (eq + 1);
        }
        else if (a[0] != '-' && uri == NULL)
            uri = a;
        else
            usage();
    }
    // A block of at least 1 is what lets the render loop advance. Zero frames is allowed: nothing
    // is rendered, but a state can still be restored and saved.
    if (uri == NULL || block <= 0 || frames < 0)
        usage();
    tempo.bpm[0] = transportBpm;
    tempo.rate = rate;

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uriNode = lilv_new_uri (world, uri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
    if (plugin == NULL)
    {
        fprintf (stderr, "lv2_host: no plug-in <%s> on LV2_PATH\n", uri);
        return 1;
    }

    LV2_URID_Map map = { &urids, mapUri };
    LV2_URID_Unmap unmap = { &urids, unmapUri };
    floatType = mapUri (&urids, LV2_ATOM__Float);
    // The minimum is 1, not the block size, because a cut at a transport command or the end of the
    // render can leave a run of a single frame.
    const int32_t minBlock = 1, maxBlock = block;
    const float rateFloat = (float) rate;
    // The entries point at locals of main, which outlive the instance. The zeroed last entry ends
    // the list.
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, mapUri (&urids, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t),
          mapUri (&urids, LV2_ATOM__Int), &minBlock },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (&urids, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
          mapUri (&urids, LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (&urids, LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t),
          mapUri (&urids, LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (&urids, LV2_PARAMETERS__sampleRate), sizeof (float), floatType, &rateFloat },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL },
    };
    const LV2_Feature mapFeature = { LV2_URID__map, &map };
    const LV2_Feature unmapFeature = { LV2_URID__unmap, &unmap };
    const LV2_Feature optionsFeature = { LV2_OPTIONS__options, (void*) options };
    // Promises that every run() length lies between the minimum and maximum in the options. The
    // render loop has to keep that promise.
    const LV2_Feature boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, NULL };
    const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, NULL };

    // Ports and their buffers.
    LilvNode* lv2Input = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* lv2Output = lilv_new_uri (world, LV2_CORE__OutputPort);
    LilvNode* lv2Audio = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* lv2Control = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* atomPort = lilv_new_uri (world, LV2_ATOM__AtomPort);
    Host host = { plugin, NULL, lilv_plugin_get_num_ports (plugin) };
    // Zeroed memory matters here: a port's audio and atom pointers must be NULL unless the loop
    // below allocates them.
    host.ports = (Port*) calloc (host.portCount, sizeof (Port));
    float* defaults = (float*) calloc (host.portCount, sizeof (float));
    lilv_plugin_get_port_ranges_float (plugin, NULL, NULL, defaults);
    int audioOutputs = 0;
    for (uint32_t i = 0; i < host.portCount; ++i)
    {
        const LilvPort* lp = lilv_plugin_get_port_by_index (plugin, i);
        Port* p = &host.ports[i];
        p->symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, lp));
        const int in = lilv_port_is_a (plugin, lp, lv2Input), out = lilv_port_is_a (plugin, lp, lv2Output);
        // The first matching class decides. A port that is none of the three, such as a CV port,
        // becomes portOther and is connected to NULL.
        if (lilv_port_is_a (plugin, lp, lv2Audio))
        {
            p->kind = in ? portAudioIn : portAudioOut;
            p->audio = (float*) calloc ((size_t) block, sizeof (float));
            // Becomes the number of interleaved channels in the output file.
            audioOutputs += out;
        }
        else if (lilv_port_is_a (plugin, lp, lv2Control))
        {
            p->kind = in ? portControlIn : portControlOut;
            // lilv reports NaN for a port without a default, and such a port starts at 0.
            p->control = isnan (defaults[i]) ? 0.0f : defaults[i];
        }
        else if (lilv_port_is_a (plugin, lp, atomPort))
        {
            p->kind = in ? portAtomIn : portAtomOut;
            // Allocated as 64-bit words because atoms need 8-byte alignment: 65536 / 8 = 8192
            // words.
            p->atom = (uint64_t*) calloc (atomCapacity / 8, 8);
        }
        else
        {
            p->kind = portOther;
        }
        if (listPorts)
        {
            static const char* const names[] = { "other",       "audio-in", "audio-out", "control-in",
                                                 "control-out", "atom-in",  "atom-out" };
            printf ("%u %s %s", i, names[p->kind], p->symbol);
            if (p->kind == portControlIn)
                printf (" default=%g", p->control);
            printf ("\n");
        }
    }
    // Listing needs only the plug-in's description, so it ends before anything is instantiated.
    if (listPorts)
        return 0;

    LilvInstance* instance = lilv_plugin_instantiate (plugin, rate, features);
    if (instance == NULL)
    {
        fprintf (stderr, "lv2_host: instantiation failed\n");
        return 1;
    }
    for (uint32_t i = 0; i < host.portCount; ++i)
    {
        Port* p = &host.ports[i];
        // A control port is connected to the field inside its Port, so host.ports must not be
        // moved or reallocated from here on. Later writes to control reach the plug-in without
        // another connect.
        void* buffer = p->audio != NULL ? (void*) p->audio : p->atom != NULL ? (void*) p->atom : (void*) &p->control;
        lilv_instance_connect_port (instance, i, p->kind == portOther ? NULL : buffer);
    }

    if (stateIn != NULL)
    {
        LilvState* state = lilv_state_new_from_file (world, &map, NULL, stateIn);
        if (state == NULL)
        {
            fprintf (stderr, "lv2_host: cannot read state %s\n", stateIn);
            return 1;
        }
        // Port values arrive through setPortValue in the connected control fields, so this has to
        // follow the port setup and precede the --control overrides.
        lilv_state_restore (state, instance, setPortValue, &host, 0, features);
        lilv_state_free (state);
    }
    // Controls given on the command line win over restored port values.
    for (int c = 0; c < controlCount; ++c)
    {
        Port* p = portBySymbol (&host, controlSymbols[c]);
        if (p == NULL || p->kind != portControlIn)
        {
            fprintf (stderr, "lv2_host: no input control port '%s'\n", controlSymbols[c]);
            return 1;
        }
        p->control = controlValues[c];
    }

    FILE* audioFile = NULL;
    // Opened before rendering, so a path that cannot be written fails at once.
    if (audioOut != NULL && (audioFile = fopen (audioOut, "wb")) == NULL)
    {
        perror (audioOut);
        return 1;
    }
    // Sized for the longest run, and for one channel at least so that the allocation is never of
    // zero bytes.
    float* interleaved =
        (float*) calloc ((size_t) block * (size_t) (audioOutputs > 0 ? audioOutputs : 1), sizeof (float));

    LV2_Atom_Forge forge;
    // Maps the forge's atom types through the same table as the plug-in's, without which the
    // plug-in could not recognise the types written below.
    lv2_atom_forge_init (&forge, &map);
    const LV2_URID midiEvent = mapUri (&urids, LV2_MIDI__MidiEvent);
    const LV2_URID timePosition = mapUri (&urids, LV2_TIME__Position);
    const LV2_URID chunk = mapUri (&urids, LV2_ATOM__Chunk);

    // The host transport: where it stands on the timeline and whether it
    // rolls; and, after each run, what the plug-in may expect of the next
    // one if nothing changes.
    long timeline = 0;
    int rolling = 1;
    // Zero until the first run is over, which makes that run count as a change and so report the
    // transport even with --changes-only.
    int reported = 0, reportedRolling = 0;
    long expectedTimeline = 0;
    double reportedBpm = 0;

    lilv_instance_activate (instance);
    for (long done = 0; done < frames;)
    {
        // A run is one block or what is left: 48000 frames in blocks of 512 make 93 full runs and
        // a last one of 384.
        long end = frames - done < block ? frames : done + block;
        // Applies the commands due at this run's first frame and pulls end back to the nearest
        // later one. With blocks of 512, --stop 700 and --locate 600:0, the runs start at 0, 512,
        // 600 and 700. Without the cut, done would step over a command's frame and the command
        // would never apply.
        for (int c = 0; c < commandCount; ++c)
        {
            if (commands[c].frame == done)
            {
                if (commands[c].kind == commandStop)
                    rolling = 0;
                else if (commands[c].kind == commandPlay)
                    rolling = 1;
                else
                    timeline = commands[c].timeline;
            }
            else if (commands[c].frame > done && commands[c].frame < end)
            {
                end = commands[c].frame;
            }
        }
        // At least 1, since end is only ever cut to a frame above done.
        const int n = (int) (end - done);
        // The tempo at the run's first frame. Runs are not cut at tempo changes, so one at
        // timeline frame 700 is reported by the run starting at 1024 when runs start at multiples
        // of 512.
        const double bpm = tempo.bpm[tempoIndexAt (&tempo, timeline)];
        // A locate shows up as a timeline position other than the expected one, so a locate to
        // where the transport would have been anyway is no change.
        const int transportChanged =
            ! reported || rolling != reportedRolling || timeline != expectedTimeline || bpm != reportedBpm;
        for (uint32_t i = 0; i < host.portCount; ++i)
        {
            Port* p = &host.ports[i];
            if (p->kind == portAtomIn)
            {
                // Starts the buffer afresh for each run, so no event of the run before is
                // delivered twice.
                lv2_atom_forge_set_buffer (&forge, (uint8_t*) p->atom, atomCapacity);
                LV2_Atom_Forge_Frame sequence;
                lv2_atom_forge_sequence_head (&forge, &sequence, 0);
                if (transportBpm > 0 && (transportChanged || ! changesOnly))
                {
                    // Where the transport stands at the first frame of this run.
                    const double beat = beatAt (&tempo, timeline);
                    // Bars count from 0: beat 9.5 is bar 2, bar beat 1.5. floor also keeps the bar
                    // beat in range before the timeline's start, where beat -1 is bar -1, bar beat
                    // 3.
                    const double bar = floor (beat / 4.0);
                    LV2_Atom_Forge_Frame object;
                    lv2_atom_forge_frame_time (&forge, 0);
                    lv2_atom_forge_object (&forge, &object, 0, timePosition);
                    lv2_atom_forge_key (&forge, mapUri (&urids, LV2_TIME__frame));
                    lv2_atom_forge_long (&forge, timeline);
                    lv2_atom_forge_key (&forge, mapUri (&urids, LV2_TIME__speed));
                    lv2_atom_forge_float (&forge, rolling ? 1.0f : 0.0f);
                    lv2_atom_forge_key (&forge, mapUri (&urids, LV2_TIME__bar));
                    lv2_atom_forge_long (&forge, (int64_t) bar);
                    lv2_atom_forge_key (&forge, mapUri (&urids, LV2_TIME__barBeat));
                    lv2_atom_forge_float (&forge, (float) (beat - 4.0 * bar));
                    if (! changesOnly)
                    {
                        lv2_atom_forge_key (&forge, mapUri (&urids, LV2_TIME__beat));
                        lv2_atom_forge_double (&forge, beat);
                    }
                    lv2_atom_forge_key (&forge, mapUri (&urids, LV2_TIME__beatUnit));
                    lv2_atom_forge_int (&forge, 4);
                    lv2_atom_forge_key (&forge, mapUri (&urids, LV2_TIME__beatsPerBar));
                    lv2_atom_forge_float (&forge, 4.0f);
                    lv2_atom_forge_key (&forge, mapUri (&urids, LV2_TIME__beatsPerMinute));
                    lv2_atom_forge_float (&forge, (float) bpm);
                    // The object must be closed before the next event, or the forge would count
                    // that event into the object's size.
                    lv2_atom_forge_pop (&forge, &object);
                }
                // Only the first run carries the parameters, at its frame 0 and ahead of any note,
                // so they are in place when the first note arrives.
                for (int k = 0; k < paramCount && done == 0; ++k)
                {
                    LV2_Atom_Forge_Frame object;
                    lv2_atom_forge_frame_time (&forge, 0);
                    lv2_atom_forge_object (&forge, &object, 0, mapUri (&urids, LV2_PATCH__Set));
                    lv2_atom_forge_key (&forge, mapUri (&urids, LV2_PATCH__property));
                    lv2_atom_forge_urid (&forge, mapUri (&urids, paramUris[k]));
                    lv2_atom_forge_key (&forge, mapUri (&urids, LV2_PATCH__value));
                    lv2_atom_forge_float (&forge, paramValues[k]);
                    lv2_atom_forge_pop (&forge, &object);
                }
                for (int k = 0; k < noteCount; ++k)
                {
                    // The window includes the run's first frame and excludes its end, so a note on
                    // the border between two runs is sent once, by the later run.
                    if (notes[k].frame < done || notes[k].frame >= done + n)
                        continue;
                    // 0x99 is a note-on (9) on the tenth channel, counted from 0 as 9.
                    const uint8_t msg[3] = { 0x99, (uint8_t) notes[k].note, (uint8_t) notes[k].velocity };
                    // Event times are relative to the run: note frame 700 in a run from 512 is
                    // sent at 188. Notes go out in command-line order, so those of one run have to
                    // be given in ascending order for the sequence to be valid.
                    lv2_atom_forge_frame_time (&forge, notes[k].frame - done);
                    lv2_atom_forge_atom (&forge, 3, midiEvent);
                    lv2_atom_forge_write (&forge, msg, 3);
                }
                lv2_atom_forge_pop (&forge, &sequence);
            }
            else if (p->kind == portAtomOut)
            {
                // Before the run, size tells the plug-in how much room follows the header, here
                // 65536 - 8 = 65528 bytes, and the chunk type marks the buffer as holding no
                // sequence yet. The plug-in overwrites both, so they are set again each time.
                LV2_Atom* a = (LV2_Atom*) p->atom;
                a->size = atomCapacity - sizeof (LV2_Atom);
                a->type = chunk;
            }
        }
        lilv_instance_run (instance, (uint32_t) n);
        if (audioFile != NULL && audioOutputs > 0)
        {
            int channel = 0;
            for (uint32_t i = 0; i < host.portCount; ++i)
            {
                if (host.ports[i].kind != portAudioOut)
                    continue;
                // Channels follow port order. With two outputs, frame 3 of the second goes to
                // index 3 * 2 + 1 = 7.
                for (int f = 0; f < n; ++f)
                    interleaved[f * audioOutputs + channel] = host.ports[i].audio[f];
                ++channel;
            }
            // Writes n frames, not a whole block, so a shortened run leaves no gap or stale
            // samples in the file.
            if (fwrite (interleaved, sizeof (float), (size_t) n * (size_t) audioOutputs, audioFile)
                != (size_t) n * (size_t) audioOutputs)
            {
                perror (audioOut);
                return 1;
            }
        }
        reported = 1;
        reportedRolling = rolling;
        reportedBpm = bpm;
        // A stopped transport stands still on the timeline while rendering goes on through done.
        if (rolling)
            timeline += n;
        expectedTimeline = timeline;
        done += n;
    }

    if (stateOut != NULL)
    {
        // Taken while the instance is still active, after all runs, so it holds what the plug-in
        // made of the notes and parameters. Control inputs come from getPortValue.
        LilvState* state = lilv_state_new_from_instance (plugin, instance, &map, NULL, NULL, NULL, NULL, getPortValue,
                                                         &host, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
        if (state == NULL || lilv_state_save (world, &map, &unmap, state, NULL, stateOut, "state.ttl") != 0)
        {
            fprintf (stderr, "lv2_host: cannot save the state to %s\n", stateOut);
            return 1;
        }
        lilv_state_free (state);
    }
    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
    // fclose writes out what is still buffered, so a full disk may show only here.
    if (audioFile != NULL && fclose (audioFile) != 0)
    {
        perror (audioOut);
        return 1;
    }
    // The audio file has no header, so this line is how a reader learns its channel count.
    printf ("audio outputs: %d\n", audioOutputs);
    lilv_node_free (uriNode);
    // Freed last, because the plug-in description and the port symbols belong to the world.
    lilv_world_free (world);
    return 0;
}
