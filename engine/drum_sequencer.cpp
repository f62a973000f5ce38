// Pattern sequencer, transport and metronome.
//
// Everything here runs on the audio thread: the pattern lives in the record's
// fixed arrays, and nothing allocates, locks or calls the system.

#include "drum_engine.h"
#include "drum_engine_internal.h"

#include <math.h>

#include <algorithm>

namespace
{

using drum_internal::resync_play_index;
using drum_internal::wrapping_increment;

// The sizes and limits as doubles, for the playhead's and the tempo's
// arithmetic.
constexpr double kStepTicks = DRUM_ENGINE_TICKS_PER_STEP;
constexpr double kBeatTicks = DRUM_ENGINE_TICKS_PER_BEAT;
constexpr double kBarTicks = DRUM_ENGINE_TICKS_PER_BAR;
constexpr double kLoopTicks = DRUM_ENGINE_LOOP_TICKS;
constexpr double kMinHostTempo = DRUM_ENGINE_MIN_HOST_TEMPO_BPM;
constexpr double kMaxHostTempo = DRUM_ENGINE_MAX_HOST_TEMPO_BPM;

inline void bump_change_count (DrumEngine* e) { e->change_count = wrapping_increment (e->change_count); }

// Rounds to the nearest step, so a hit late in one step counts for the next. The modulo sends
// ticks in the loop's last half step to step 0.
inline int step_of_tick (int tick)
{
    return ((tick + DRUM_ENGINE_TICKS_PER_STEP / 2) / DRUM_ENGINE_TICKS_PER_STEP) % DRUM_ENGINE_STEPS_PER_LOOP;
}

// Stop shared by the user's toggle and the host: recording ends (counted as a
// change) and the loop rewinds to its top.
void stop_transport (DrumEngine* e)
{
    if (e->recording)
        bump_change_count (e);
    e->playing = 0;
    e->recording = 0;
    e->position = 0.0;
    e->play_index = 0;
}

}  // namespace

extern "C"
{

// Keeps events sorted by tick, which the binary searches and the playback loop depend on, and
// moves event_skip_pass along with them. The tick is wrapped into the loop first, so -1 becomes
// 767. A pad already present at that tick keeps its old event and velocity; that case and a full
// pattern return without counting a change.
void drum_engine_insert_event (DrumEngine* e, int pad, int tick, uint8_t velocity, int skip_pass)
{
    int t = tick % DRUM_ENGINE_LOOP_TICKS;
    if (t < 0)
        t += DRUM_ENGINE_LOOP_TICKS;

    const int count = e->event_count;
    for (int i = 0; i < count; ++i)
    {
        if (e->events[i].pad == pad && e->events[i].tick == t)
            return;
    }
    if (count >= DRUM_ENGINE_MAX_EVENTS)
        return;

    int slot = count;
    // Stops at an equal tick, so events sharing a tick stay in the order they were added.
    while (slot > 0 && e->events[slot - 1].tick > t)
    {
        e->events[slot] = e->events[slot - 1];
        e->event_skip_pass[slot] = e->event_skip_pass[slot - 1];
        --slot;
    }
    e->events[slot].tick = (uint16_t) t;
    e->events[slot].pad = (uint8_t) pad;
    e->events[slot].velocity = velocity;
    e->event_skip_pass[slot] = skip_pass;
    e->event_count = count + 1;

    resync_play_index (e);
    bump_change_count (e);
}

// Index of the first event strictly after the position, or event_count if there is none. With
// events at ticks 0, 24, 24 and 48, position 24 gives 3, where the lower bound gives 1. NaN is
// handled apart because it compares false with every tick and would otherwise return the end.
int drum_engine_upper_bound (const DrumEngine* e, double position)
{
    if (isnan (position))
        return 0;
    const PatternEvent* end = e->events + e->event_count;
    const PatternEvent* found = std::upper_bound (
        e->events, end, position, [] (double p, const PatternEvent& ev) { return p < (double) ev.tick; });
    return (int) (found - e->events);
}

// Index of the first event at or after the position. Starting or relocating the playhead uses this
// one, so an event exactly there still sounds.
int drum_engine_lower_bound (const DrumEngine* e, double position)
{
    if (isnan (position))
        return 0;
    const PatternEvent* end = e->events + e->event_count;
    const PatternEvent* found = std::lower_bound (
        e->events, end, position, [] (const PatternEvent& ev, double p) { return (double) ev.tick < p; });
    return (int) (found - e->events);
}

void drum_engine_record_hit (DrumEngine* e, int pad, int velocity)
{
    if (! e->recording || ! e->playing)
        return;
    if ((unsigned) pad >= DRUM_ENGINE_PAD_COUNT)
        return;
    velocity = drum_internal::clamp_velocity (velocity);

    const double pos = e->position;
    // Both forms round to the nearest unit, halves upward: a whole step when quantizing, otherwise
    // a whole tick. The target can therefore lie ahead of the playhead, or on the loop's end.
    double target = e->quantize_on ? floor (pos / kStepTicks + 0.5) * kStepTicks : floor (pos + 0.5);

    // The hit has just sounded live; the mark keeps the playhead from
    // sounding it again when it reaches the new event in this same pass.
    int32_t skip;
    if (target > pos && target < kLoopTicks)
    {
        skip = e->loop_pass;
    }
    else if (target >= kLoopTicks)
    {
        // Position 767.7 rounds to 768, which is tick 0 of the next pass, so the mark has to carry
        // that pass's number.
        target -= kLoopTicks;
        skip = wrapping_increment (e->loop_pass);
    }
    else
    {
        // The target is at or behind the playhead, so it cannot come up again before the next pass
        // and needs no mark.
        skip = -1;
    }
    drum_engine_insert_event (e, pad, (int) target, (uint8_t) velocity, skip);
}

double drum_engine_ticks_per_sample (const DrumEngine* e)
{
    // Written as a negation so that a NaN rate also gives 0.
    if (! (e->sample_rate > 0.0))
        return 0.0;
    return e->tempo_bpm * kBeatTicks / 60.0 / e->sample_rate;
}

// Moves the playhead by one sample, fires the events it reached, then the metronome. The loop
// length is subtracted at most once, and with steps of no more than one tick the playhead has
// reached tick 767 before it wraps, so resetting play_index there drops no event.
void drum_engine_advance (DrumEngine* e, double ticks_per_sample)
{
    double previous = e->position;
    e->position += ticks_per_sample;
    if (e->position >= kLoopTicks)
    {
        e->loop_pass = wrapping_increment (e->loop_pass);
        e->position -= kLoopTicks;
        e->play_index = 0;
        previous = -1.0;
    }

    // Fires several events in one sample when they share a tick.
    while (e->play_index < e->event_count && e->position >= (double) e->events[e->play_index].tick)
    {
        const int index = e->play_index++;
        // The mark silences one pass only: an event recorded ahead of the playhead in pass 5 is
        // skipped in pass 5, cleared here, and heard from pass 6 on.
        if (e->event_skip_pass[index] == e->loop_pass)
        {
            e->event_skip_pass[index] = -1;
            continue;
        }
        const PatternEvent ev = e->events[index];
        drum_engine_play_sample (e, ev.pad, drum_internal::velocity_gain (ev.velocity) * 0.9f);
    }

    if (e->click_on)
    {
        const int beat = (int) floor (e->position / kBeatTicks);
        // A click sounds when the beat number changes across this sample. Using -1 after a wrap or
        // with beat_pending set makes the current beat count as new.
        const int previous_beat = (previous < 0.0 || e->beat_pending) ? -1 : (int) floor (previous / kBeatTicks);
        if (beat != previous_beat)
        {
            drum_engine_play_sample (e, (beat % 4 == 0) ? DRUM_SAMPLE_ACCENT_CLICK : DRUM_SAMPLE_PLAIN_CLICK, 1.0f);
        }
    }
    // Cleared even with the click off, so switching it on in mid-beat waits for the next beat.
    e->beat_pending = 0;
}

void drum_engine_start (DrumEngine* e)
{
    if (e->playing)
        return;
    e->playing = 1;
    e->position = 0.0;
    e->play_index = drum_engine_lower_bound (e, 0.0);
    // A new pass number keeps skip marks made for the interrupted pass from silencing events in
    // this run.
    e->loop_pass = wrapping_increment (e->loop_pass);
    e->beat_pending = 1;
}

void drum_engine_toggle_play (DrumEngine* e)
{
    if (e->playing)
    {
        stop_transport (e);
    }
    else
    {
        drum_engine_start (e);
    }
}

// Starting to record also starts a stopped transport; ending it leaves the loop playing.
void drum_engine_toggle_record (DrumEngine* e)
{
    e->recording = e->recording ? 0 : 1;
    if (e->recording && ! e->playing)
        drum_engine_start (e);
    bump_change_count (e);
}

// Ends recording but leaves the transport running over the empty loop.
void drum_engine_clear (DrumEngine* e)
{
    e->event_count = 0;
    e->play_index = 0;
    e->recording = 0;
    bump_change_count (e);
}

void drum_engine_set_tempo (DrumEngine* e, int bpm)
{
    if (bpm < DRUM_ENGINE_MIN_TEMPO_BPM)
        bpm = DRUM_ENGINE_MIN_TEMPO_BPM;
    if (bpm > DRUM_ENGINE_MAX_TEMPO_BPM)
        bpm = DRUM_ENGINE_MAX_TEMPO_BPM;
    if ((double) bpm != e->tempo_bpm)
    {
        e->tempo_bpm = (double) bpm;
        bump_change_count (e);
    }
}

void drum_engine_set_click (DrumEngine* e, int on)
{
    // Reduced to 0 or 1 first, so passing 2 while the click is on is not counted as a change.
    const int32_t flag = on != 0 ? 1 : 0;
    if (flag != e->click_on)
    {
        e->click_on = flag;
        bump_change_count (e);
    }
}

void drum_engine_set_quantize (DrumEngine* e, int on)
{
    const int32_t flag = on != 0 ? 1 : 0;
    if (flag != e->quantize_on)
    {
        e->quantize_on = flag;
        bump_change_count (e);
    }
}

// Removes every event of the pad that rounds to this step, including unquantized ones off the
// grid; only if there were none does it add one at full velocity.
void drum_engine_toggle_step (DrumEngine* e, int pad, int step)
{
    if ((unsigned) pad >= DRUM_ENGINE_PAD_COUNT)
        return;
    if ((unsigned) step >= DRUM_ENGINE_STEPS_PER_LOOP)
        return;

    int removed = 0;
    // Runs backward because each removal shifts the later events down, and those have already been
    // examined.
    for (int i = e->event_count - 1; i >= 0; --i)
    {
        if (e->events[i].pad != pad || step_of_tick (e->events[i].tick) != step)
            continue;
        for (int j = i + 1; j < e->event_count; ++j)
        {
            e->events[j - 1] = e->events[j];
            e->event_skip_pass[j - 1] = e->event_skip_pass[j];
        }
        e->event_count -= 1;
        resync_play_index (e);
        bump_change_count (e);
        removed = 1;
    }
    if (removed)
        return;

    drum_engine_insert_event (e, pad, step * DRUM_ENGINE_TICKS_PER_STEP, 127, -1);
    // Audition while stopped so the user hears what was set, even when the
    // pattern had no room for it.
    if (! e->playing)
        drum_engine_play_sample (e, pad, 1.0f);
}

// Sets one bit per step, using the same rounding as drum_engine_toggle_step. If bit 31 is set the
// result is negative, so test bits rather than the sign.
int drum_engine_step_mask (const DrumEngine* e, int pad)
{
    if ((unsigned) pad >= DRUM_ENGINE_PAD_COUNT)
        return 0;
    uint32_t mask = 0;
    for (int i = 0; i < e->event_count; ++i)
    {
        if (e->events[i].pad == pad)
            mask |= 1u << step_of_tick (e->events[i].tick);
    }
    return (int) (int32_t) mask;
}

// Follows the host's tempo, play state and position. A tempo that is zero, negative or NaN is
// ignored, and an accepted one does not raise change_count.
void drum_engine_sync_transport (DrumEngine* e, int host_playing, double host_ppq, double host_bpm)
{
    if (host_bpm > 0.0)
    {
        double bpm = host_bpm;
        if (bpm < kMinHostTempo)
            bpm = kMinHostTempo;
        if (bpm > kMaxHostTempo)
            bpm = kMaxHostTempo;
        e->tempo_bpm = bpm;
    }

    if (! host_playing)
    {
        // Only the host's change from playing to stopped stops the loop, so playback the user
        // started while the host is idle carries on.
        if (e->host_was_playing)
            stop_transport (e);
        e->host_was_playing = 0;
        return;
    }

    const double x = host_ppq * kBeatTicks;
    // Subtracting the floor keeps negative song positions inside the loop: x = -10 gives 758, and
    // x = 800 gives 32.
    double p = x - floor (x / kLoopTicks) * kLoopTicks;
    // Rounding can land a tiny negative position on 768 exactly, and a
    // non-finite one gives NaN; keep the playhead inside the loop regardless.
    if (! (p >= 0.0 && p < kLoopTicks))
        p = 0.0;

    if (e->playing && e->host_was_playing)
    {
        // Takes the short way around the loop: p = 2 with the playhead at 766 is -764, corrected
        // to 4.
        double drift = p - e->position;
        if (drift > kBarTicks)
            drift -= kLoopTicks;
        if (drift < -kBarTicks)
            drift += kLoopTicks;
        // Within one tick the engine keeps its own position, so small differences don't make
        // events repeat or drop out.
        if (fabs (drift) > 1.0)
        {
            e->position = p;
            e->play_index = drum_engine_lower_bound (e, p);
            e->beat_pending = 0;
        }
    }
    else
    {
        e->position = p;
        e->playing = 1;
        e->play_index = drum_engine_lower_bound (e, p);
        e->loop_pass = wrapping_increment (e->loop_pass);
        // Clicks at once only when the host starts on a beat; from mid-beat the first click waits
        // for the next one.
        e->beat_pending = (p - floor (p / kBeatTicks) * kBeatTicks) < 0.000001 ? 1 : 0;
    }
    e->host_was_playing = 1;
}

}  // extern "C"
