// Seeded randomized soak: the real processor against a model built from the
// engine alone, driven through thousands of blocks of random MIDI, editor
// commands, host transport moves, state loads, volume moves, block sizes and
// sample-rate changes. After every block the processor's output must equal
// the model's bit for bit, its engine must equal the model's engine, and the
// invariants that hold whatever the input must hold.
//
// TALLOWMERE_SOAK_SECONDS sets the wall time (default 60), TALLOWMERE_SOAK_SEED
// the first episode's seed (default 1); a failure names the episode's seed and
// block, and re-running with that seed and a short time reproduces it.
#include <gtest/gtest.h>

#include "drum_kit_test_support.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using namespace drumkit_test;

namespace
{
// An episode draws all its random choices from one of these, so the order of the draws is part of
// what a seed means. Adding, removing or moving a draw changes everything that follows it for
// every known seed.
struct Rng
{
    // Multiplying by a large odd constant sets the starting states of neighbouring seeds far
    // apart, and the offset keeps seed 0 from starting at zero.
    explicit Rng (std::uint64_t seed) : state (seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}

    std::uint64_t next()
    {
        // splitmix64: the same sequence on every platform and standard library.
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Gives 0 to n - 1. For n of zero or less it returns 0 without drawing, so the sequence does
    // not advance.
    int below (int n) { return n <= 0 ? 0 : (int) (next() % (std::uint64_t) n); }
    // Both ends are included: between (1, 16) is 1 + below (16), so 1 to 16.
    int between (int lo, int hi) { return lo + below (hi - lo + 1); }
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53. The result is
    // at least 0 and always below 1, so chance (0) never succeeds and chance (1) always does.
    double uniform() { return (double) (next() >> 11) * (1.0 / 9007199254740992.0); }
    double uniform (double lo, double hi) { return lo + (hi - lo) * uniform(); }
    bool chance (double p) { return uniform() < p; }

    std::uint64_t state;
};

// One host report in a neutral form. ScriptedPlayHead hands it to the processor and Model::block
// reads it directly, so both sides work from the same facts.
struct HostAnswer
{
    bool playHeadPresent = true;
    bool positionPresent = true;
    bool playing = false;
    // Independent of bpm: a report may carry either one, both or neither.
    std::optional<double> ppq;
    std::optional<double> bpm;
};

// What the editor can read after a block.
struct ExpectedStatus
{
    std::uint32_t masks[DRUM_ENGINE_PAD_COUNT] {};
    std::int32_t hits[DRUM_ENGINE_PAD_COUNT] {};
    // These defaults matter when the first sample rate is refused: the model then never publishes,
    // and the processor's status is compared with them as they stand.
    int playing = 0, recording = 0, tempo = 100, click = 1, quantize = 1, events = 0, hostSynced = 0;
    float position = 0.0f, peak = 0.0f;
};

// The processor's contract, written directly against the engine: queue,
// pending hand-over, host sync, sliced rendering, cache and carry-over.
struct Model
{
    bool standalone = false;
    // Null until the first prepare(), and again whenever drum_engine_create() refuses the rate.
    DrumEnginePtr engine;
    // cache is what a save returns when no load is waiting; pending holds loaded bytes until the
    // next block or a prepare() that rebuilds the engine.
    std::vector<std::uint8_t> cache, pending;
    bool pendingLoad = false;
    bool cacheFromEngine = false;  // false after a load until the next refresh
    // -1 marks that nothing has been saved from the current engine yet.
    std::int32_t cachedCount = -1;
    std::deque<DrumCommand> queue;
    ExpectedStatus status;

    void push (DrumCommand c)
    {
        // The queue holds 255 commands and silently drops the rest. runEpisode sends bursts of up
        // to 399 and compares queue lengths, so the processor has to drop the same ones.
        if (queue.size() < 255)
            queue.push_back (c);
    }

    void loadState (const std::optional<std::vector<std::uint8_t>>& pattern)
    {
        // A state without a usable pattern leaves the cache and any load still waiting as they
        // were.
        if (! pattern || pattern->empty())
            return;
        pending.assign (pattern->begin(),
                        pattern->begin() + (long) std::min (pattern->size(), (size_t) maxPatternBlobSize));
        // The cache takes the raw bytes at once, before any engine has seen them. If the engine
        // later refuses them without a change of its count, they stay here.
        cache = pending;
        cacheFromEngine = false;
        pendingLoad = true;
    }

    void refreshCache()
    {
        const auto c = drum_engine_change_count (engine.get());
        // Saves only when the engine reports a change. Something that does not move the count,
        // such as a tempo from the host, therefore leaves the cache as it was.
        if (c == cachedCount)
            return;
        cache = engineSave (engine.get());
        cacheFromEngine = true;
        cachedCount = drum_engine_change_count (engine.get());
    }

    // Copies everything except hostSynced, which depends on the host's answer and is set by
    // block() alone. After prepare() it still holds the value from the last block.
    void publish()
    {
        const auto* e = engine.get();
        for (int p = 0; p < DRUM_ENGINE_PAD_COUNT; ++p)
        {
            status.masks[p] = (std::uint32_t) drum_engine_step_mask (e, p);
            status.hits[p] = drum_engine_pad_hits (e, p);
        }
        status.playing = drum_engine_playing (e);
        status.recording = drum_engine_recording (e);
        status.tempo = drum_engine_tempo (e);
        status.click = drum_engine_click_on (e);
        status.quantize = drum_engine_quantize_on (e);
        status.events = drum_engine_event_count (e);
        status.position = (float) drum_engine_position (e);
        status.peak = drum_engine_peak (e);
    }

    void prepare (double rate)
    {
        // A change of less than half a hertz keeps the engine, with its voices and position, and a
        // waiting load goes on waiting for the next block. The comparison is with the engine's own
        // rate, not with the last one requested.
        if (engine != nullptr && std::abs (engine->sample_rate - rate) < 0.5)
            return;

        std::vector<std::uint8_t> start;
        // The pattern for the new engine comes from the newest source: a waiting load, else the
        // running engine, else the cache. The cache serves the first prepare() and the one after a
        // refused rate.
        if (pendingLoad)
        {
            start = pending;
            pendingLoad = false;
        }
        else if (engine != nullptr)
            start = engineSave (engine.get());
        else
            start = cache;

        // The old engine's pattern has been saved by now, so it can be destroyed before its
        // successor is created.
        engine.reset();
        engine.reset (drum_engine_create (rate));
        // With the rate refused, the cache still holds the last pattern for a later prepare(), and
        // the status keeps its last values.
        if (engine == nullptr)
            return;

        // start is empty only when nothing was ever loaded and no engine ran before. Only then
        // does a plug-in turn the click off; the standalone keeps the engine's own default.
        if (! start.empty())
            drum_engine_load_pattern (engine.get(), start.data(), start.size());
        else if (! standalone)
            drum_engine_set_click (engine.get(), 0);

        // A new engine's count could happen to equal the old one's, so the cached count is reset
        // to force a fresh save.
        cachedCount = -1;
        refreshCache();
        publish();
    }

    // Parameters go through unchecked, out-of-range ones included, as coping with them is the
    // engine's job. An unknown code does nothing but still uses up its place in the queue.
    void apply (const DrumCommand& c)
    {
        auto* e = engine.get();
        switch (c.code)
        {
            case 0: drum_engine_hit (e, c.param1, c.param2); break;
            case 1: drum_engine_toggle_play (e); break;
            case 2: drum_engine_toggle_record (e); break;
            case 3: drum_engine_clear (e); break;
            case 4: drum_engine_set_tempo (e, c.param1); break;
            case 5: drum_engine_set_click (e, c.param1); break;
            case 6: drum_engine_set_quantize (e, c.param1); break;
            case 7: drum_engine_toggle_step (e, c.param1, c.param2); break;
            default: break;
        }
    }

    // Fills `out` (the mono mix) as the processor must.
    void block (std::vector<float>& out, int samples, const juce::MidiBuffer& midi, const HostAnswer& host,
                float volume)
    {
        // Flushes denormals to zero while the model renders. runEpisode rejects denormals in the
        // processor's output and expects the same bits from here.
        const juce::ScopedNoDenormals noDenormals;
        // Without an engine the block is silence, and the queue and the waiting load are kept for
        // later.
        out.assign ((size_t) samples, 0.0f);
        if (engine == nullptr)
            return;

        auto* e = engine.get();
        // The load goes before the commands, so an edit queued before this block changes the new
        // pattern instead of being overwritten by it.
        if (pendingLoad)
        {
            drum_engine_load_pattern (e, pending.data(), pending.size());
            pendingLoad = false;
        }

        while (! queue.empty())
        {
            apply (queue.front());
            queue.pop_front();
        }

        // The transport is followed only when the host gives a position in beats, but a tempo
        // counts on its own. Playing at 140 bpm without ppq becomes sync (0, 0, 140) and still
        // sets hostSynced.
        bool playing = false;
        double ppq = 0.0, bpm = 0.0;
        if (! standalone && host.playHeadPresent && host.positionPresent)
        {
            bpm = host.bpm.value_or (0.0);
            if (host.ppq)
            {
                ppq = *host.ppq;
                playing = host.playing;
            }
        }
        drum_engine_sync_transport (e, playing ? 1 : 0, ppq, bpm);
        drum_engine_set_volume (e, volume);

        // Renders up to each event, applies it, then goes on, so a hit starts on its exact sample.
        // With 256 samples and notes at 0, 100 and 400, the slices are 0 to 100 and 100 to 256,
        // and the last hit is first heard in the next block.
        int cursor = 0;
        for (const auto m : midi)
        {
            // Late events are pulled back to the end of the block and none can move behind the
            // cursor, so slice lengths are never negative.
            const int t = std::clamp (m.samplePosition, cursor, samples);
            if (t > cursor)
            {
                drum_engine_render (e, out.data() + cursor, nullptr, t - cursor);
                cursor = t;
            }
            // Accepts note-ons on all 16 channels. Velocity 0 is MIDI's other spelling of
            // note-off, and the length test must come before data[2] is read.
            if (m.numBytes >= 3 && (m.data[0] & 0xf0) == 0x90 && m.data[2] != 0)
            {
                const int pad = drum_engine_pad_for_note (m.data[1]);
                if (pad >= 0)
                    drum_engine_hit (e, pad, m.data[2]);
            }
        }
        if (cursor < samples)
            drum_engine_render (e, out.data() + cursor, nullptr, samples - cursor);

        // Done last, so that the cache and the status include this block's commands, hits and
        // rendering.
        refreshCache();
        publish();
        // An infinite tempo counts as synced, while a NaN fails the comparison and does not.
        status.hostSynced = (playing || bpm > 0.0) ? 1 : 0;
    }
};

// What holds for any engine, whatever it was fed.
std::string engineInvariants (const DrumEngine& e)
{
    // Collects every broken rule instead of stopping at the first; an empty string means that all
    // of them hold.
    std::ostringstream d;
    if (e.event_count < 0 || e.event_count > DRUM_ENGINE_MAX_EVENTS)
        d << "event_count " << e.event_count << "\n";
    // Equal to event_count is allowed: the index then stands one past the last event.
    if (e.play_index < 0 || e.play_index > e.event_count)
        d << "play_index " << e.play_index << " of " << e.event_count << "\n";
    // Written as a negated range check so that NaN is caught as well, since every comparison with
    // NaN is false. The tempo and volume checks do the same.
    if (! (e.position >= 0.0 && e.position < (double) DRUM_ENGINE_LOOP_TICKS))
        d << "position " << e.position << "\n";
    if (! (e.tempo_bpm >= (double) DRUM_ENGINE_MIN_HOST_TEMPO_BPM
           && e.tempo_bpm <= (double) DRUM_ENGINE_MAX_HOST_TEMPO_BPM))
        d << "tempo " << e.tempo_bpm << "\n";
    if (! (e.master_volume >= 0.0f && e.master_volume <= 1.5f))
        d << "volume " << e.master_volume << "\n";
    if (! std::isfinite (e.peak) || e.peak < 0.0f)
        d << "peak " << e.peak << "\n";
    // OR-ing the flags tests them together: any bit above the lowest, in any of them, survives the
    // mask.
    if ((e.playing | e.recording | e.click_on | e.quantize_on) & ~1)
        d << "a flag is neither 0 nor 1\n";
    if (e.recording && ! e.playing)
        d << "recording while stopped\n";

    // Clamped so that a broken event_count, already reported above, cannot send the loop outside
    // the array.
    const int n = std::clamp (e.event_count, 0, (int) DRUM_ENGINE_MAX_EVENTS);
    for (int i = 0; i < n; ++i)
    {
        const auto& ev = e.events[i];
        // The unary plus prints the byte-sized fields as numbers instead of characters.
        if (ev.tick >= DRUM_ENGINE_LOOP_TICKS || ev.pad >= DRUM_ENGINE_PAD_COUNT || ev.velocity == 0)
            d << "event " << i << " out of range: " << ev.tick << "/" << +ev.pad << "/" << +ev.velocity << "\n";
        if (i > 0 && e.events[i - 1].tick > ev.tick)
            d << "events " << i - 1 << " and " << i << " out of order\n";
        // Events are sorted, so those sharing a tick are neighbours and the walk back can stop at
        // the first different tick. For pads 2, 5, 2 on tick 96, the third event passes 5 and is
        // reported against the first.
        for (int j = i - 1; j >= 0 && e.events[j].tick == ev.tick; --j)
            if (e.events[j].pad == ev.pad)
                d << "events " << j << " and " << i << " repeat pad " << +ev.pad << " at tick " << ev.tick << "\n";
    }

    for (int v = 0; v < DRUM_ENGINE_VOICE_COUNT; ++v)
    {
        const auto& voice = e.voices[v];
        // Only active voices have to be consistent; the other fields of an idle one are not looked
        // at.
        if (voice.active == 0)
            continue;
        // The tests on voice.sample come first because the last part of the condition uses it as
        // an index into sample_length.
        if (voice.active != 1 || voice.sample < 0 || voice.sample >= DRUM_ENGINE_SAMPLE_COUNT || voice.frame < 0
            || voice.frame >= e.sample_length[voice.sample] || ! std::isfinite (voice.gain))
            d << "voice " << v << " invalid\n";
    }
    return d.str();
}

// Returns the names of the fields that differ, or nothing when the snapshot matches. Even the
// floats must match exactly, as both sides run the same engine on the same input.
std::string statusDifferences (const StatusSnapshot& s, const ExpectedStatus& x)
{
    std::ostringstream d;
    for (size_t p = 0; p < DRUM_ENGINE_PAD_COUNT; ++p)
    {
        if (s.stepMasks[p].load() != x.masks[p])
            d << "stepMasks[" << p << "]\n";
        if (s.padHitCounts[p].load() != x.hits[p])
            d << "padHitCounts[" << p << "]\n";
    }
    if (s.playingFlag.load() != x.playing)
        d << "playingFlag\n";
    if (s.recordingFlag.load() != x.recording)
        d << "recordingFlag\n";
    if (s.tempoBpm.load() != x.tempo)
        d << "tempoBpm " << s.tempoBpm.load() << " vs " << x.tempo << "\n";
    if (s.clickFlag.load() != x.click)
        d << "clickFlag\n";
    if (s.quantizeFlag.load() != x.quantize)
        d << "quantizeFlag\n";
    if (s.eventCount.load() != x.events)
        d << "eventCount\n";
    if (s.hostSynced.load() != x.hostSynced)
        d << "hostSynced\n";
    if (! exactlyEqual (s.positionTicks.load(), x.position))
        d << "positionTicks\n";
    if (! exactlyEqual (s.peakLevel.load(), x.peak))
        d << "peakLevel\n";
    return d.str();
}

//==============================================================================
// Random input

std::vector<std::uint8_t> randomBlob (Rng& r)
{
    switch (r.below (10))
    {
        case 0:  // raw noise, sometimes with the right magic
        {
            // Zero to 63 bytes; an empty result counts as a state without a pattern.
            std::vector<std::uint8_t> b ((size_t) r.below (64));
            for (auto& x : b)
                x = (std::uint8_t) r.below (256);
            if (b.size() >= 4 && r.chance (0.5))
                std::memcpy (b.data(), "TLMR", 4);
            return b;
        }
        case 1:  // a header that is wrong in one place
        {
            // The version is 0 or 3, just outside the 1 and 2 used for the ordinary blobs below.
            auto b = makeBlob (r.between (40, 240), r.below (256), { { 0, 0, 100 } }, r.chance (0.5) ? 0 : 3);
            if (r.chance (0.3))
                b[(size_t) r.below (4)] ^= 0x20;
            // Leaves 0 to 10 bytes, so even the header may be cut short.
            if (r.chance (0.3))
                b.resize ((size_t) r.below (11));
            return b;
        }
        default: break;
    }

    const int version = r.chance (0.2) ? 1 : 2;
    // One blob in twenty is huge, with 3000 to 4200 events. Of the others, half have fewer than 16
    // and half fewer than 300.
    const int count = r.chance (0.05) ? r.between (3000, 4200) : r.below (r.chance (0.5) ? 16 : 300);
    std::vector<BlobEvent> events;
    for (int i = 0; i < count; ++i)
    {
        BlobEvent e;
        // Three in a hundred ticks fall outside the 768-tick loop. Half of the rest sit on the 32
        // steps of 24 ticks, where step 5 is tick 120, so repeats of the same pad and tick are
        // common.
        e.tick = r.chance (0.03) ? r.between (768, 65535) : (r.chance (0.5) ? r.below (32) * 24 : r.below (768));
        e.pad = r.chance (0.03) ? r.between (10, 255) : r.below (10);
        e.velocity = r.chance (0.05) ? 0 : r.between (1, 255);
        events.push_back (e);
    }
    const int tempo = r.chance (0.1) ? r.below (65536) : r.between (40, 240);
    // One blob in ten declares an event count drawn from 0 to 65535, whatever the number of events
    // that follow.
    const int countField = r.chance (0.1) ? r.below (65536) : -1;
    auto b = makeBlob (tempo, r.below (256), events, version, countField);
    // Cuts anywhere from nothing left to the full length, so the end may fall inside an event.
    if (r.chance (0.1))
        b.resize ((size_t) r.below ((int) b.size() + 1));
    if (r.chance (0.05))
        b.resize (b.size() + (size_t) r.below (50), 0xAB);
    return b;
}

struct StateToLoad
{
    // bytes go to the processor and pattern to the model, so the model never has to parse a state.
    juce::MemoryBlock bytes;
    bool takesEffect = true;                           // false: nothing at all changes
    std::optional<std::vector<std::uint8_t>> pattern;  // the decoded pattern, if any
};

StateToLoad randomState (Rng& r, DrumKitProcessor& p)
{
    StateToLoad s;
    const double volume = r.uniform (0.0, 1.4);
    switch (r.below (12))
    {
        // The pattern is read back out of the saved XML, which makes the model load exactly what
        // the processor wrote.
        case 0:  // the processor's own state, as a host would store and return it
        {
            p.getStateInformation (s.bytes);
            auto xml = parseState (s.bytes);
            s.pattern = fromBase64 (xml->getStringAttribute ("pattern"));
            break;
        }
        case 1: s.bytes = stateWith ("", volume); break;
        case 2:
            // Nine or five characters, neither a whole number of base64 groups. pattern stays
            // unset, so the model expects the pattern to be ignored although the state itself is
            // accepted.
            s.bytes = stateWith (" pattern=\"" + std::string (r.chance (0.5) ? "VExNUgIA" : "@@==") + "x\"", volume);
            break;
        case 3: s.bytes = stateWith (" pattern=\"\"", volume); break;
        // Four ways for the container itself to be wrong: a changed second byte, a different root
        // tag, at most 8 bytes in all, and XML whose root is never closed. Not even the volume may
        // move then.
        case 4:
        {
            s.takesEffect = false;
            switch (r.below (4))
            {
                case 0:
                    s.bytes = stateWithPattern (randomBlob (r), volume);
                    s.bytes[1] = 'X';
                    break;
                case 1: s.bytes = stateWith (" pattern=\"" + base64 (randomBlob (r)) + "\"", volume, "Drums"); break;
                case 2: s.bytes.setSize ((size_t) r.below (9)); break;
                default:
                    s.bytes = wrapStateXml ("<DrumKit pattern=\"AAAA\"><PARAM id=\"volume\" value=\"0.3\"/>");
                    break;
            }
            break;
        }
        case 5:  // longer than any blob: only the first 16395 bytes count
        {
            std::vector<BlobEvent> events;
            for (int i = 0; i < 4300; ++i)
                events.push_back ({ (i * 5) % 768, i % 10, 1 + i % 127 });
            // The whole blob goes into pattern, and Model::loadState cuts it to the limit, just as
            // the processor has to.
            s.pattern = makeBlob (r.between (40, 240), 3, events);
            s.bytes = stateWithPattern (*s.pattern, volume);
            break;
        }
        // The blob may well be damaged. The model hands it to its own engine regardless, so
        // refusing or repairing it only has to come out the same on both sides.
        default:
            s.pattern = randomBlob (r);
            s.bytes = stateWithPattern (*s.pattern, volume);
            break;
    }
    return s;
}

void addRandomMidi (Rng& r, juce::MidiBuffer& midi, int samples)
{
    const int events = r.chance (0.4) ? 0 : r.below (r.chance (0.1) ? 40 : 6);
    for (int i = 0; i < events; ++i)
    {
        // Positions run from 0 to samples inclusive, and one in twenty lies up to 99 samples
        // further on, which exercises the clamping in Model::block. MidiBuffer keeps its events in
        // time order, so they can be drawn in any order.
        const int at = r.chance (0.05) ? samples + r.below (100) : r.below (samples + 1);
        const int channel = r.between (1, 16);
        const int note = r.chance (0.8) ? r.between (35, 59) : r.below (128);
        switch (r.below (8))
        {
            // Half of the cases must make no sound. The controller and pitch wheel messages are
            // three bytes long like a note-on, so only the status byte tells them apart.
            case 0: midi.addEvent (juce::MidiMessage::noteOff (channel, note), at); break;
            case 1: midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) 0), at); break;
            case 2:
                midi.addEvent (juce::MidiMessage::controllerEvent (channel, r.below (128), r.below (128)), at);
                break;
            case 3: midi.addEvent (juce::MidiMessage::pitchWheel (channel, r.below (16384)), at); break;
            default:
                midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) r.between (1, 127)), at);
                break;
        }
    }
}

DrumCommand randomCommand (Rng& r)
{
    DrumCommand c;
    // Codes 8 to 255 are unknown and must pass through the queue without effect.
    c.code = (std::uint8_t) (r.chance (0.03) ? r.between (8, 255) : r.below (8));
    switch (c.code)
    {
        // One pad in ten is drawn from -5 to 20 and velocities from -10 to 200, so both reach
        // beyond their valid ranges.
        case 0:
            c.param1 = r.chance (0.9) ? r.below (10) : r.between (-5, 20);
            c.param2 = r.between (-10, 200);
            break;
        case 4: c.param1 = r.chance (0.9) ? r.between (40, 240) : r.between (-1000, 1000); break;
        case 5:
        case 6: c.param1 = r.chance (0.9) ? r.below (2) : r.between (-3, 3); break;
        case 7:
            c.param1 = r.chance (0.9) ? r.below (10) : r.between (-2, 12);
            c.param2 = r.chance (0.9) ? r.below (32) : r.between (-2, 40);
            break;
        // Play, record, clear and the unknown codes take no parameters, so these are noise that
        // must not matter. When record or clear is turned into a hit below, the noise becomes its
        // pad and velocity.
        default:
            c.param1 = r.between (-100, 100);
            c.param2 = r.between (-100, 100);
            break;
    }
    // Record and clear are rarer than the rest so the loop fills up.
    if ((c.code == 2 || c.code == 3) && r.chance (0.7))
        c.code = 0;
    return c;
}

// A host transport that mostly plays on, now and then jumping, stopping,
// changing tempo or forgetting part of its answer.
struct HostTransport
{
    void step (Rng& r, int samples, double rate)
    {
        // runEpisode replaces this flag in the model's copy by whether a play head is really
        // attached.
        answer.playHeadPresent = ! r.chance (0.01);
        answer.positionPresent = ! r.chance (0.02);

        if (r.chance (0.01))
            answer.playing = ! answer.playing;
        if (r.chance (0.01))
            bpm = r.chance (0.1) ? std::optional<double> {} : std::optional<double> { r.uniform (5.0, 450.0) };
        // Tempos no musical host should send, which the engine still has to keep within its
        // limits.
        if (r.chance (0.002))
            bpm = r.chance (0.5) ? std::numeric_limits<double>::infinity() : 0.0;
        if (r.chance (0.01))
            ppq = r.chance (0.1) ? r.uniform (-8.0, 0.0) : r.uniform (0.0, 4000.0);  // jump, pre-roll included
        if (r.chance (0.002))
            ppq = std::numeric_limits<double>::quiet_NaN();

        // Moves on by the length of the block in beats: 480 samples at 48000 Hz and 120 bpm are
        // 0.01 s, or 0.02 beats. Without a tempo the song still runs at 120, though the report
        // says nothing of it.
        if (answer.playing)
            ppq += (double) samples / rate * bpm.value_or (120.0) / 60.0;
        // Adding to NaN or infinity never gets back to a finite number, so each block has an even
        // chance of restarting the song at 0.
        if (! std::isfinite (ppq) && r.chance (0.5))
            ppq = 0.0;

        answer.bpm = bpm;
        // Leaves the position out of this one report only; ppq itself keeps running.
        answer.ppq = r.chance (0.03) ? std::optional<double> {} : std::optional<double> { ppq };
    }

    double ppq = 0.0;
    std::optional<double> bpm = 120.0;
    HostAnswer answer;
};

struct ScriptedPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        // Counted before the early return, since an unanswered question is still a question. The
        // counter is mutable because getPosition() is const.
        ++calls;
        if (! answer.positionPresent)
            return {};
        PositionInfo info;
        info.setIsPlaying (answer.playing);
        // Missing values stay unset in the report, so the processor has to tell "not given" from
        // zero.
        if (answer.ppq)
            info.setPpqPosition (*answer.ppq);
        if (answer.bpm)
            info.setBpm (*answer.bpm);
        return info;
    }

    HostAnswer answer;
    mutable long calls = 0;
};

double pickRate (Rng& r, double current)
{
    static const double rates[] = { 8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 384000 };
    // The wobble starts from the last requested rate. Two in the same direction can add up to more
    // than half a hertz from the engine's rate and force a rebuild, and processor and model must
    // then agree on it.
    if (r.chance (0.1))
        return current + r.uniform (-0.45, 0.45);  // a wobble keeps the engine
    if (r.chance (0.05))
        return r.chance (0.5) ? 4000.0 : 400000.0;  // refused: silence
    if (r.chance (0.1))
        return r.uniform (8000.0, 384000.0);
    return rates[r.below ((int) std::size (rates))];
}

// Zero is included on purpose: an empty block renders nothing but still has to take over loads,
// commands and MIDI.
int pickBlockSize (Rng& r)
{
    static const int sizes[] = { 0, 1, 2, 7, 16, 32, 64, 100, 128, 256, 441, 480, 512, 1024, 2048, 4096 };
    if (r.chance (0.3))
        return r.between (1, 4096);
    return sizes[r.below ((int) std::size (sizes))];
}

double envDouble (const char* name, double fallback)
{
    const char* v = std::getenv (name);
    // An unset or empty variable gives the fallback, while text that is not a number gives 0.
    return (v != nullptr && *v != 0) ? std::atof (v) : fallback;
}

struct Totals
{
    long episodes = 0, blocks = 0, samples = 0, loads = 0, prepares = 0, commands = 0, notes = 0;
};

// One episode: a fresh processor and model, run until `deadline` or the
// episode's own length. Returns false on the first failure.
bool runEpisode (std::uint64_t seed, std::chrono::steady_clock::time_point deadline, Totals& totals)
{
    Rng r (seed);
    const bool standalone = r.chance (0.3);
    // Declared before the processor, so the wrapper type is already set while p is being
    // constructed.
    const ScopedWrapperType wrapper (standalone ? juce::AudioProcessor::wrapperType_Standalone
                                                : juce::AudioProcessor::wrapperType_VST3);
    DrumKitProcessor p;
    ScriptedPlayHead playHead;
    p.setPlayHead (&playHead);

    Model model;
    model.standalone = standalone;
    HostTransport host;

    int channels = r.chance (0.2) ? 1 : 2;
    double rate = pickRate (r, 48000.0);

    // Captures by reference, so the message shows the rate at the time of the failure. It returns
    // false so that a check can report and leave in one statement.
    auto fail = [&] (int block, const std::string& what) {
        ADD_FAILURE() << "seed " << seed << ", block " << block << " (" << rate << " Hz, "
                      << (standalone ? "standalone" : "plug-in") << "): " << what;
        return false;
    };

    // Some hosts restore a project before they prepare.
    if (r.chance (0.3))
    {
        // No engine exists yet, so this pattern reaches it through prepare() and not through a
        // block.
        auto s = randomState (r, p);
        p.setStateInformation (s.bytes.getData(), (int) s.bytes.getSize());
        if (s.takesEffect)
            model.loadState (s.pattern);
    }

    p.prepareToPlay (rate, 4096);
    model.prepare (rate);
    ++totals.prepares;

    const int blocks = r.between (300, 3000);
    std::vector<float> expected;

    for (int b = 0; b < blocks; ++b)
    {
        // Reads the clock only every 16th block. It draws nothing from r, so running out of time
        // shortens an episode without changing the blocks before the cut.
        if ((b & 15) == 0 && std::chrono::steady_clock::now() > deadline)
            break;

        // Between blocks: what the host and the editor do.
        if (r.chance (0.003))
        {
            rate = pickRate (r, rate);
            // The announced block size is drawn apart from the sizes actually used, so blocks may
            // be longer than the processor was told to expect.
            p.prepareToPlay (rate, r.between (1, 8192));
            model.prepare (rate);
            ++totals.prepares;
            if (r.chance (0.3))
                channels = 3 - channels;
        }
        if (r.chance (0.01))
        {
            // The model does not follow the volume in a state; it is given the parameter's value
            // for each block. What is checked here is that a rejected state leaves the parameter
            // alone.
            const float before = volumeOf (p);
            auto s = randomState (r, p);
            p.setStateInformation (s.bytes.getData(), (int) s.bytes.getSize());
            if (s.takesEffect)
                model.loadState (s.pattern);
            else if (! exactlyEqual (volumeOf (p), before))
                return fail (b, "a state that is not ours changed the volume");
            ++totals.loads;
        }
        if (r.chance (0.02))
            setVolume (p, (float) r.uniform (0.0, 1.4));
        // Detaching is rarer than attaching again, so a lost play head usually returns within some
        // dozens of blocks.
        if (r.chance (0.005))
            p.setPlayHead (nullptr);
        else if (r.chance (0.05))
            p.setPlayHead (&playHead);

        // Three blocks in five bring no commands and most others fewer than five, but one burst in
        // fifty may reach 399 and overflow the queue.
        const int commands = r.chance (0.6) ? 0 : r.below (r.chance (0.02) ? 400 : 5);
        for (int i = 0; i < commands; ++i)
        {
            const auto c = randomCommand (r);
            p.pushCommand ((DrumCommandCode) c.code, c.param1, c.param2);
            model.push (c);
        }
        totals.commands += commands;

        const int samples = pickBlockSize (r);
        // Uses the engine's rate, which can differ slightly from the requested one after a wobble.
        host.step (r, samples, model.engine ? model.engine->sample_rate : 48000.0);
        playHead.answer = host.answer;
        HostAnswer answer = host.answer;
        answer.playHeadPresent = p.getPlayHead() != nullptr;

        juce::MidiBuffer midi;
        addRandomMidi (r, midi, samples);
        // Copied because the processor empties the buffer, and the model needs the same events
        // afterwards.
        const juce::MidiBuffer midiCopy (midi);
        totals.notes += midi.getNumEvents();

        auto buffer = makeBuffer (channels, samples, 0.7f);
        // Read after every change that may precede this block, so that the model renders with the
        // value the processor sees.
        const float volume = volumeOf (p);
        const long callsBefore = playHead.calls;

        p.processBlock (buffer, midi);
        model.block (expected, samples, midiCopy, answer, volume);
        ++totals.blocks;
        totals.samples += samples;

        // The output: finite, within the volume, no denormals, the same on
        // every channel, and exactly what the model rendered.
        for (int c = 0; c < channels; ++c)
        {
            const float* y = buffer.getReadPointer (c);
            for (int i = 0; i < samples; ++i)
            {
                // The bound is the volume itself, so at volume 0 every sample must be exactly
                // zero.
                if (! std::isfinite (y[i]) || std::abs (y[i]) > volume)
                    return fail (b, "sample " + std::to_string (i) + " = " + std::to_string (y[i]) + " beyond volume "
                                        + std::to_string (volume));
                if (std::fpclassify (y[i]) == FP_SUBNORMAL)
                    return fail (b, "denormal output at sample " + std::to_string (i));
                if (! exactlyEqual (y[i], expected[(size_t) i]))
                    return fail (b, "channel " + std::to_string (c) + " sample " + std::to_string (i) + " is "
                                        + std::to_string (y[i]) + ", the model gives "
                                        + std::to_string (expected[(size_t) i]));
            }
        }

        const auto* e = p.getEngine();
        // Both must refuse the same rates. While there is no engine, the checks on the output, the
        // status and the queue still apply.
        if ((e == nullptr) != (model.engine == nullptr))
            return fail (b, "engine presence differs from the model");

        if (e != nullptr)
        {
            if (auto broken = engineInvariants (*e); ! broken.empty())
                return fail (b, "engine invariants:\n" + broken);
            if (auto diff = engine_support::engineDifferences (*e, *model.engine); ! diff.empty())
                return fail (b, "engine differs from the model:\n" + diff);
            if (! midi.isEmpty())
                return fail (b, "MIDI left in the buffer");
        }

        if (auto diff = statusDifferences (p.status, model.status); ! diff.empty())
            return fail (b, "status snapshot:\n" + diff);
        // Without an engine the commands pile up over several blocks, so this also compares queues
        // that were not drained.
        if (DrumKitProcessorTestAccess::pendingCommands (p) != (int) model.queue.size())
            return fail (b, "pending commands " + std::to_string (DrumKitProcessorTestAccess::pendingCommands (p)));
        if (DrumKitProcessorTestAccess::pendingPatternLoad (p) != model.pendingLoad
            || DrumKitProcessorTestAccess::patternCache (p) != model.cache
            || DrumKitProcessorTestAccess::cachedChangeCount (p) != model.cachedCount)
            return fail (b, "pattern cache or pending load differs from the model");
        // The cache is refilled on the audio thread, so its storage must stay large enough for the
        // longest pattern, or a refresh would have to allocate.
        if (DrumKitProcessorTestAccess::patternCacheCapacity (p) < (size_t) maxPatternBlobSize)
            return fail (b, "pattern cache lost its reserved capacity");

        // Exactly one question per block, asked even if the host then has no position to give. A
        // standalone, a missing engine or a detached play head means none.
        const long expectedCalls = (! standalone && e != nullptr && answer.playHeadPresent) ? 1 : 0;
        if (playHead.calls - callsBefore != expectedCalls)
            return fail (b, "play head asked " + std::to_string (playHead.calls - callsBefore) + " times");

        // Now and then the host saves: the pattern it gets is the pending
        // load or the cache, and never loses what the engine holds.
        if (r.chance (0.02))
        {
            juce::MemoryBlock saved;
            p.getStateInformation (saved);
            auto xml = parseState (saved);
            if (xml == nullptr || xml->getTagName() != "DrumKit")
                return fail (b, "saved state is not a DrumKit document");
            const auto pattern = fromBase64 (xml->getStringAttribute ("pattern"));
            if (pattern != (model.pendingLoad ? model.pending : model.cache))
                return fail (b, "saved pattern differs from the pending load or the cache");
            // The loop and its settings are never lost. (A blob the engine
            // refused stays in the cache until the engine next changes, and a
            // host's tempo is not a change, so the tempo field may lag.)
            if (e != nullptr && ! model.pendingLoad && model.cacheFromEngine
                && model.cachedCount == drum_engine_change_count (e))
            {
                // Bytes 6 and 7 hold the tempo. They are blanked on both sides, because a tempo
                // that came from the host may not have reached the cache.
                auto own = engineSave (e);
                auto withoutTempo = pattern;
                if (own.size() >= 8 && withoutTempo.size() >= 8)
                {
                    own[6] = own[7] = 0;
                    withoutTempo[6] = withoutTempo[7] = 0;
                }
                if (withoutTempo != own)
                    return fail (b, "saved pattern differs from the engine's own");
            }
            // The value is stored as text, so this also checks that it reads back as the very same
            // float.
            auto* param = xml->getChildByAttribute ("id", "volume");
            if (param == nullptr || ! exactlyEqual ((float) param->getDoubleAttribute ("value"), volumeOf (p)))
                return fail (b, "saved volume differs from the parameter");
        }
    }

    ++totals.episodes;
    return true;
}
}  // namespace

TEST (Soak, RandomHostLifeMatchesTheEngineModel)
{
    const double seconds = envDouble ("TALLOWMERE_SOAK_SECONDS", 60.0);
    // Read through a double, so seeds are exact up to 2^53.
    const auto firstSeed = (std::uint64_t) envDouble ("TALLOWMERE_SOAK_SEED", 1.0);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline =
        start
        + std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (seconds));

    Totals totals;
    std::uint64_t seed = firstSeed;
    // Runs at least one episode, each with the next seed. A failure leaves the loop before the
    // increment, so seed still names the failing episode in the summary.
    do
    {
        if (! runEpisode (seed, deadline, totals))
            break;
        ++seed;
    } while (std::chrono::steady_clock::now() < deadline);

    const double took = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    std::printf ("soak: seeds %llu..%llu, %ld episodes, %ld blocks, %ld samples, %ld commands, %ld MIDI events, "
                 "%ld state loads, %ld prepares in %.1f s\n",
                 (unsigned long long) firstSeed, (unsigned long long) seed, totals.episodes, totals.blocks,
                 totals.samples, totals.commands, totals.notes, totals.loads, totals.prepares, took);

    // Guards against a run that was cut off so early that it compared next to nothing.
    EXPECT_GE (totals.blocks, 100);
}
