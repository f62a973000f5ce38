// Engine record, voice pool, live hits and the render loop.

#include "drum_engine.h"

#include <math.h>
#include <stdlib.h>

namespace {

const uint32_t kNoiseSeed = 0x12345678u;
const double kMinSampleRate = 8000.0;
const double kMaxSampleRate = 384000.0;
const float kMaxVolume = 1.5f;

void free_bank(DrumEngine* e)
{
    for (int i = 0; i < DRUM_ENGINE_SAMPLE_COUNT; ++i) {
        free(e->samples[i]);
        e->samples[i] = nullptr;
    }
}

// Counters wrap at 32 bits; going through uint32 keeps that well defined.
void bump(int32_t& counter)
{
    counter = (int32_t)((uint32_t)counter + 1u);
}

} // namespace

extern "C" {

DrumEngine* drum_engine_create(double sample_rate_hz)
{
    // Written so that NaN fails the test as well.
    if (!(sample_rate_hz >= kMinSampleRate && sample_rate_hz <= kMaxSampleRate))
        return nullptr;

    DrumEngine* e = (DrumEngine*)calloc(1, sizeof(DrumEngine));
    if (e == nullptr)
        return nullptr;

    e->sample_rate = sample_rate_hz;
    e->noise_state = kNoiseSeed;
    e->tempo_bpm = 100.0;
    e->click_on = 1;
    e->quantize_on = 1;
    e->master_volume = 1.0f;

    if (!drum_engine_synthesize_bank(e)) {
        free_bank(e);
        free(e);
        return nullptr;
    }
    return e;
}

void drum_engine_destroy(DrumEngine* engine)
{
    if (engine == nullptr)
        return;
    free_bank(engine);
    free(engine);
}

void drum_engine_play_sample(DrumEngine* e, int sample, float gain)
{
    // Callers only pass 0..11; refusing anything else keeps a stray index
    // from reading outside the bank.
    if (sample < 0 || sample >= DRUM_ENGINE_SAMPLE_COUNT)
        return;

    // A closed hi-hat cuts any ringing open hi-hat, like a real pedal.
    if (sample == DRUM_PAD_CLOSED_HAT) {
        for (int i = 0; i < DRUM_ENGINE_VOICE_COUNT; ++i) {
            DrumVoice& v = e->voices[i];
            if (v.active && v.sample == DRUM_PAD_OPEN_HAT)
                v.active = 0;
        }
    }

    int slot = -1;
    for (int i = 0; i < DRUM_ENGINE_VOICE_COUNT; ++i) {
        if (!e->voices[i].active) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        // Pool full: steal the voice that has sounded longest.
        slot = 0;
        for (int i = 1; i < DRUM_ENGINE_VOICE_COUNT; ++i) {
            if (e->voices[i].frame > e->voices[slot].frame)
                slot = i;
        }
    }

    DrumVoice& v = e->voices[slot];
    v.sample = sample;
    v.frame = 0;
    v.gain = gain;
    v.active = 1;

    if (sample < DRUM_ENGINE_PAD_COUNT)
        bump(e->pad_hits[sample]);
}

int drum_engine_pad_for_note(int midi_note)
{
    // General MIDI percussion map, notes 35..59.
    static const signed char kPadForNote[25] = {
        DRUM_PAD_KICK,        // 35 Acoustic Bass Drum
        DRUM_PAD_KICK,        // 36 Bass Drum 1
        DRUM_PAD_SNARE,       // 37 Side Stick
        DRUM_PAD_SNARE,       // 38 Acoustic Snare
        DRUM_PAD_CLAP,        // 39 Hand Clap
        DRUM_PAD_SNARE,       // 40 Electric Snare
        DRUM_PAD_LOW_TOM,     // 41 Low Floor Tom
        DRUM_PAD_CLOSED_HAT,  // 42 Closed Hi-Hat
        DRUM_PAD_LOW_TOM,     // 43 High Floor Tom
        DRUM_PAD_CLOSED_HAT,  // 44 Pedal Hi-Hat
        DRUM_PAD_MID_TOM,     // 45 Low Tom
        DRUM_PAD_OPEN_HAT,    // 46 Open Hi-Hat
        DRUM_PAD_MID_TOM,     // 47 Low-Mid Tom
        DRUM_PAD_HIGH_TOM,    // 48 Hi-Mid Tom
        DRUM_PAD_CRASH,       // 49 Crash Cymbal 1
        DRUM_PAD_HIGH_TOM,    // 50 High Tom
        DRUM_PAD_RIDE,        // 51 Ride Cymbal 1
        DRUM_PAD_CRASH,       // 52 Chinese Cymbal
        DRUM_PAD_RIDE,        // 53 Ride Bell
        -1,                   // 54 Tambourine
        DRUM_PAD_CRASH,       // 55 Splash Cymbal
        -1,                   // 56 Cowbell
        DRUM_PAD_CRASH,       // 57 Crash Cymbal 2
        -1,                   // 58 Vibraslap
        DRUM_PAD_RIDE,        // 59 Ride Cymbal 2
    };
    if (midi_note < 35 || midi_note > 59)
        return -1;
    return kPadForNote[midi_note - 35];
}

void drum_engine_hit(DrumEngine* e, int pad, int velocity)
{
    if (pad < 0 || pad >= DRUM_ENGINE_PAD_COUNT)
        return;
    if (velocity < 1)
        velocity = 1;
    else if (velocity > 127)
        velocity = 127;

    const float gain = powf((float)velocity / 127.0f, 1.3f);
    drum_engine_play_sample(e, pad, gain);

    if (e->recording && e->playing)
        drum_engine_record_hit(e, pad, velocity);
}

void drum_engine_render(DrumEngine* e, float* out, float* out2, int frames)
{
    if (frames <= 0 || out == nullptr)
        return;

    // Same meter fall time in seconds at every rate.
    const float decay = (float)pow(0.9995, 44100.0 / e->sample_rate);
    const double inc = drum_engine_ticks_per_sample(e);
    const bool second = out2 != nullptr && out2 != out;

    for (int i = 0; i < frames; ++i) {
        if (e->playing)
            drum_engine_advance(e, inc);

        float sum = 0.0f;
        for (int k = 0; k < DRUM_ENGINE_VOICE_COUNT; ++k) {
            DrumVoice& v = e->voices[k];
            if (!v.active)
                continue;
            const float x = e->samples[v.sample][v.frame];
            v.frame += 1;
            sum = x * v.gain + sum;
            if (v.frame >= e->sample_length[v.sample])
                v.active = 0;
        }

        const float y = tanhf(sum * 0.9f) * e->master_volume;
        const float level = fabsf(y);
        if (level > e->peak)
            e->peak = level;
        else
            e->peak = e->peak * decay;

        out[i] = y;
        if (second)
            out2[i] = y;
    }
}

void drum_engine_set_volume(DrumEngine* e, float volume)
{
    if (volume != volume)
        return;  // NaN would poison every later output sample and the meter
    if (volume < 0.0f)
        volume = 0.0f;
    else if (volume > kMaxVolume)
        volume = kMaxVolume;
    e->master_volume = volume;
}

int drum_engine_tempo(const DrumEngine* e)
{
    return (int)floor(e->tempo_bpm + 0.5);
}

int drum_engine_event_count(const DrumEngine* e) { return e->event_count; }
int drum_engine_playing(const DrumEngine* e) { return e->playing; }
int drum_engine_recording(const DrumEngine* e) { return e->recording; }
int drum_engine_click_on(const DrumEngine* e) { return e->click_on; }
int drum_engine_quantize_on(const DrumEngine* e) { return e->quantize_on; }
double drum_engine_position(const DrumEngine* e) { return e->position; }
float drum_engine_peak(const DrumEngine* e) { return e->peak; }

int drum_engine_pad_hits(const DrumEngine* e, int pad)
{
    if ((unsigned)pad >= (unsigned)DRUM_ENGINE_PAD_COUNT)
        return 0;
    return e->pad_hits[pad];
}

int32_t drum_engine_change_count(const DrumEngine* e) { return e->change_count; }

} // extern "C"
