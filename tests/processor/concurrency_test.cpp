// The audio thread, the editor and the host's state calls at the same time.
#include <gtest/gtest.h>

#include "drum_kit_test_support.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace drumkit_test;

namespace
{
// Runs three threads on one processor for a set time: one feeds notes and checks the output, one
// pushes random commands, and one saves the state, checks it and restores another. Failures are
// only counted while the threads run and are asserted after all have joined, before a final check
// on the quiet processor. isOurPattern accepts an empty blob, or a "TLMR" header whose count in
// bytes 9 and 10, low byte first, fits the length: two events need 11 + 4 * 2 = 19 bytes.
bool isOurPattern (const std::vector<std::uint8_t>& blob)
{
    if (blob.empty())
        return true;
    if (blob.size() < 11 || blob.size() > (size_t) maxPatternBlobSize)
        return false;
    if (! std::equal (blob.begin(), blob.begin() + 4, "TLMR"))
        return false;
    const size_t count = (size_t) blob[9] | ((size_t) blob[10] << 8);
    return blob.size() == 11 + 4 * count;
}

double testSeconds()
{
    if (auto* env = std::getenv ("DRUMKIT_STRESS_SECONDS"))
        return std::atof (env);
    return 3.0;
}
}  // namespace

TEST (Concurrency, AudioEditorAndStateCallsRunTogether)
{
    DrumKitProcessor p;
    p.prepareToPlay (44100.0, 128);

    const auto loopA = makeBlob (90, 1, { { 24, 1, 100 }, { 384, 0, 127 } });
    std::vector<BlobEvent> many;
    // 7 and 768 share no factor, so the 600 ticks are all different. They wrap around, 110 * 7 =
    // 770 becoming 2, so they are not in rising order.
    for (int i = 0; i < 600; ++i)
        many.push_back ({ (i * 7) % 768, i % 10, 1 + i % 127 });
    const auto loopB = makeBlob (150, 2, many);
    const auto stateA = stateWithPattern (loopA, 0.5);
    const auto stateB = stateWithPattern (loopB, 1.3);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, badSamples { 0 }, badStatus { 0 };
    std::atomic<int> saves { 0 }, badSaves { 0 }, pushes { 0 };

    std::thread audio ([&] {
        auto buffer = makeBuffer (2, 128);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        for (int n = 0; ! stop.load(); ++n)
        {
            midi.clear();
            // The velocity runs from 1 to 127 and skips 0, which would make the message a
            // note-off. The offset stays within the block's 128 samples.
            midi.addEvent (juce::MidiMessage::noteOn (10, 35 + n % 25, (juce::uint8) (1 + n % 127)), (n * 13) % 128);
            p.processBlock (buffer, midi);
            for (int i = 0; i < 128; ++i)
            {
                const float y = buffer.getSample (0, i);
                if (! std::isfinite (y) || std::abs (y) > 1.4f || ! exactlyEqual (buffer.getSample (1, i), y))
                    badSamples.fetch_add (1);
            }
            const int events = p.status.eventCount.load();
            const int tempo = p.status.tempoBpm.load();
            if (events < 0 || events > 4096 || tempo < 20 || tempo > 400 || ! midi.isEmpty())
                badStatus.fetch_add (1);
            blocks.fetch_add (1);
        }
    });

    std::thread editor ([&] {
        // The fixed seed repeats the same commands on each run, though not their timing against
        // the other threads.
        juce::Random random (7);
        while (! stop.load())
        {
            const auto code = (DrumCommandCode) random.nextInt (9);  // 8 is not a command
            // Pad 10 and values above 127 are included on purpose, to mix parameters that are out
            // of range with valid ones.
            p.pushCommand (code, random.nextInt (11), random.nextInt (130));
            pushes.fetch_add (1);
            if (random.nextInt (8) == 0)
                std::this_thread::yield();
        }
    });

    std::thread host ([&] {
        for (int n = 0; ! stop.load(); ++n)
        {
            juce::MemoryBlock block;
            p.getStateInformation (block);
            auto xml = parseState (block);
            if (xml == nullptr || xml->getTagName() != "DrumKit"
                || ! isOurPattern (fromBase64 (xml->getStringAttribute ("pattern"))))
                badSaves.fetch_add (1);
            saves.fetch_add (1);

            // Rounds go A, B, then the block just saved, so the processor also gets its own output
            // back.
            const auto& next = (n % 3 == 0) ? stateA : (n % 3 == 1) ? stateB : block;
            p.setStateInformation (next.getData(), (int) next.getSize());
        }
    });

    std::this_thread::sleep_for (std::chrono::duration<double> (testSeconds()));
    stop.store (true);
    editor.join();
    host.join();
    audio.join();

    // These minimums show that the threads really overlapped in work; zero failures would mean
    // little without them.
    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (saves.load(), 100);
    EXPECT_GT (pushes.load(), 1000);
    EXPECT_EQ (badSamples.load(), 0);
    EXPECT_EQ (badStatus.load(), 0);
    EXPECT_EQ (badSaves.load(), 0);

    // Once quiet, two blocks take any pending pattern and bring the cache up
    // to date with the engine.
    runBlock (p, 128);
    runBlock (p, 128);
    EXPECT_EQ (DrumKitProcessorTestAccess::pendingCommands (p), 0);
    EXPECT_FALSE (DrumKitProcessorTestAccess::pendingPatternLoad (p));
    EXPECT_EQ (savedPattern (p), engineSave (p.getEngine()));
    EXPECT_EQ (DrumKitProcessorTestAccess::patternCacheCapacity (p), (size_t) maxPatternBlobSize);
}
