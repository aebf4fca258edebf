/*
 * Renders single lanes and whole mixes to WAV files, then examines them with sox for header facts
 * and with JUCE's reader for the samples. Tests fill a processor with synthetic loops, change lane
 * or master values, render, and check the file, the returned flag or the error text. Some render
 * under a file-size limit or beside live playback, and others compare a mix rendered on several
 * threads byte for byte with a one-thread render. The size limit and the SIGXFSZ handler belong to
 * the whole process, so both are put back before anything is checked.
 */
#include "tests/loops/plugin/RenderTestSupport.h"

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <thread>

using deze::test::placeLoop;
using deze::test::placeSoundingLoop;

namespace
{
struct OfflineRender : deze::test::LaneProcessorTest
{
    // Only names the path. A successful render creates the folder itself, while tests that put an
    // ordinary file there first create the parent directory.
    juce::File target (const juce::String& name) const
    {
        return scratch().getChildFile ("renders").getChildFile (name);
    }
};

// One fact about a WAV file from Debian's sox ("soxi -s", "sox --i -b", ...).
juce::String soxInfo (const juce::StringArray& command)
{
    juce::ChildProcess process;
    // The returned text matches no expected value, so a machine without sox fails the comparison
    // with a readable reason.
    if (!process.start (command))
        return "sox failed to start";
    // Reading comes before waiting: a process whose output pipe is full would block until someone
    // reads it. The trim removes the line end, so the answer compares equal to a plain "88200".
    const auto text = process.readAllProcessOutput().trim();
    process.waitForProcessToFinish (30000);
    return text;
}

// With "-s" the count is per channel: two seconds of stereo at 44.1 kHz give 88200, not 176400.
juce::String soxi (const char* flag, const juce::File& file)
{
    return soxInfo ({"soxi", flag, file.getFullPathName()});
}

juce::AudioBuffer<float> readBack (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The released stream belongs to the reader from here on. The true flag makes the format
    // delete the stream if it cannot make a reader from it.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    juce::AudioBuffer<float> audio;
    if (reader != nullptr)
    {
        audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    }
    // A file without a usable reader gives an empty buffer, which the callers' checks of the
    // sample or channel count then catch.
    return audio;
}

// A processor at 44.1 kHz whose lane 0 holds a 4-beat, 120 BPM loop (88200 samples).
struct Rig
{
    Rig()
    {
        processor.prepareToPlay (44100.0, 512);
        processor.setLoudnessMode ("off");
        // The length follows from beats and tempo: 4 beats at 120 BPM last 4 x 60 / 120 = 2 s, and
        // 2 x 44100 = 88200 samples. Lanes 1 to 3 stay empty until a test fills them.
        placeSoundingLoop (processor.lanes[0], 44100.0, 120.0, 4.0, 0.3f, 220.0);
    }
    DazoVozovaAudioProcessor processor;
};
} // namespace

TEST_F (OfflineRender, LaneFilesHaveThePassLengthInTwentyFourBitStereo)
{
    Rig rig;
    auto& p = rig.processor;
    juce::String error;

    const auto plain = target ("lane.wav");
    ASSERT_TRUE (p.renderLaneToWav (0, plain, &error)) << error;
    EXPECT_EQ (soxi ("-s", plain), "88200");
    EXPECT_EQ (soxi ("-r", plain), "44100");
    EXPECT_EQ (soxi ("-c", plain), "2");
    EXPECT_EQ (soxInfo ({"sox", "--i", "-b", plain.getFullPathName()}), "24");
    EXPECT_EQ (soxInfo ({"sox", "--i", "-D", plain.getFullPathName()}), "2.000000");

    // Double speed halves 88200 to 44100 samples. The 40-sample one-shot gives a file of 64. The
    // long loop has 260 x 60 / 120 = 130 s, but its file stops at 5292000 / 44100 = 120 s.
    const struct
    {
        const char* name;
        std::function<void()> setUp;
        const char* samples;
    } cases[] = {
        {"speed 2", [&] { p.setLaneRegion (0, 0.0, 0.0, 0.0, 2.0f, false); }, "44100"},
        {"one-shot of 40 samples",
         [&]
         {
             placeLoop (p.lanes[1], 40, 120.0, 4.0);
             p.lanes[1].isLoop = false;
         },
         "64"},
        {"130 s pass", [&] { placeSoundingLoop (p.lanes[2], 44100.0, 120.0, 260.0, 0.1f, 100.0); }, "5292000"},
    };
    // The index advances once per case, so the order of the table matters: the first case sets up
    // lane 0, the second lane 1 and the third lane 2.
    int laneIndex = 0;
    for (const auto& c : cases)
    {
        c.setUp();
        const auto file = target (juce::String (c.name).replaceCharacter (' ', '_') + ".wav");
        ASSERT_TRUE (p.renderLaneToWav (laneIndex++, file, &error)) << c.name << ": " << error;
        EXPECT_EQ (soxi ("-s", file), c.samples) << c.name;
    }
}

TEST_F (OfflineRender, NeutralLaneIsTheSourceAndAStretchedOneIsAligned)
{
    Rig rig;
    auto& p = rig.processor;
    auto& lane = p.lanes[0];
    // The copy can equal the source only at unity gain, because the lane's mix level is part of
    // what gets rendered.
    p.setLaneMix (0, 1.0f, false, false, false);

    // Neutral: no stretcher, no latency; sample for sample the source (24-bit rounding).
    const auto neutral = target ("neutral.wav");
    ASSERT_TRUE (p.renderLaneToWav (0, neutral, nullptr));
    const auto audio = readBack (neutral);
    ASSERT_EQ (audio.getNumSamples(), 88200);
    float worst = 0.0f;
    // The last 8200 of the 88200 samples are left out of the comparison. One 24-bit step is about
    // 1.2e-7, so the limit of 1e-6 below allows roughly eight steps.
    for (int i = 0; i < 80000; ++i)
        worst = std::max (worst, std::abs (audio.getSample (0, i) - lane.audio.getSample (0, i)));
    EXPECT_LT (worst, 1.0e-6f);

    // Speed 2 through the stretcher: a click at beat 2 of the source lands at beat 2 of the
    // output (half the samples), not a latency later.
    lane.audio.clear();
    // Beat 2 at 120 BPM is one second in, hence sample 44100. The rest of the lane is silent, so
    // the loudest output sample marks where the click went.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 32; ++i)
            lane.audio.setSample (ch, 44100 + i, 0.8f);
    p.setLaneRegion (0, 0.0, 0.0, 0.0, 2.0f, false);
    const auto stretched = target ("stretched.wav");
    ASSERT_TRUE (p.renderLaneToWav (0, stretched, nullptr));
    const auto fast = readBack (stretched);
    ASSERT_EQ (fast.getNumSamples(), 44100);
    int loudest = 0;
    for (int i = 0; i < fast.getNumSamples(); ++i)
        if (std::abs (fast.getSample (0, i)) > std::abs (fast.getSample (0, loudest)))
            loudest = i;
    // Source sample 44100 at double speed belongs at 22050. The tolerance of 400 samples is about
    // 9 ms, which leaves room for the stretcher smearing the click.
    EXPECT_NEAR (loudest, 22050, 400);
}

TEST_F (OfflineRender, MixLengthSoloMuteAndTheMasterClip)
{
    Rig rig;
    auto& p = rig.processor;
    placeSoundingLoop (p.lanes[1], 44100.0, 120.0, 8.0, 0.3f, 330.0); // 4 s
    juce::String error;

    const auto mix = target ("mix.wav");
    // The longest lane sets the length: 8 beats at 120 BPM are 4 s, or 176400 samples.
    ASSERT_TRUE (p.renderMixToWav (mix, &error)) << error;
    EXPECT_EQ (soxi ("-s", mix), "176400");

    // The 2 s lane plays twice: with lane 1 silent the second half repeats the first.
    p.setLaneMix (1, 0.0f, false, false, false);
    // A gain of zero is not a mute: lane 1 still counts for the length, so the file keeps its 4 s.
    ASSERT_TRUE (p.renderMixToWav (mix, &error));
    const auto twice = readBack (mix);
    ASSERT_EQ (twice.getNumSamples(), 176400);
    EXPECT_NEAR (twice.getSample (0, 88200 + 5000), twice.getSample (0, 5000), 1e-3f);
    EXPECT_GT (twice.getMagnitude (0, 88200, 88200), 0.1f);

    p.setLaneMix (0, 0.85f, false, true, false);
    ASSERT_TRUE (p.renderMixToWav (mix, &error));
    EXPECT_EQ (soxi ("-s", mix), "88200"); // only the soloed lane

    // Loud lanes end in the master chain's soft clip.
    for (int i = 0; i < 4; ++i)
    {
        placeSoundingLoop (p.lanes[(size_t) i], 44100.0, 120.0, 4.0, 1.0f, 100.0 + 50.0 * i);
        // This call also clears the solo left on lane 0, so all four lanes add up. At gain 1.5
        // their sum would go well past full scale without the clip.
        p.setLaneMix (i, 1.5f, false, false, false);
    }
    ASSERT_TRUE (p.renderMixToWav (mix, &error));
    const auto loud = readBack (mix);
    EXPECT_GT (loud.getMagnitude (0, loud.getNumSamples()), 0.9f);
    EXPECT_LT (loud.getMagnitude (0, loud.getNumSamples()), 0.96605f);

    for (int i = 0; i < 4; ++i)
        p.setLaneMix (i, 1.0f, true, false, false);
    // With every lane muted there is nothing to render, and the mix reports that rather than
    // writing a silent file.
    EXPECT_FALSE (p.renderMixToWav (mix, &error));
    EXPECT_EQ (error, "No active audible lanes to render.");
}

TEST_F (OfflineRender, ErrorTexts)
{
    Rig rig;
    auto& p = rig.processor;
    const auto blocker = target ("a_file");
    blocker.getParentDirectory().createDirectory();
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    // A path below an ordinary file can be neither opened nor created, which gives a dependable
    // open failure.
    const auto underFile = blocker.getChildFile ("out.wav");

    // The indexes -1 and 4 lie just outside the four lanes, and lane 2 is valid but empty because
    // Rig fills only lane 0. The last case names an existing directory as the destination, and the
    // check after the loop makes sure that the refused render left it in place.
    const struct
    {
        std::function<bool (juce::String*)> render;
        const char* text;
    } cases[] = {
        {[&] (juce::String* e) { return p.renderLaneToWav (-1, target ("x.wav"), e); }, "Invalid lane index."},
        {[&] (juce::String* e) { return p.renderLaneToWav (4, target ("x.wav"), e); }, "Invalid lane index."},
        {[&] (juce::String* e) { return p.renderLaneToWav (2, target ("x.wav"), e); }, "Lane has no audio loaded."},
        {[&] (juce::String* e) { return p.renderLaneToWav (0, underFile, e); },
         "Could not open destination WAV file for writing."},
        {[&] (juce::String* e) { return p.renderMixToWav (underFile, e); },
         "Could not open Mix WAV destination for writing."},
        {[&] (juce::String* e) { return p.renderLaneToWav (0, scratch(), e); },
         "Could not open destination WAV file for writing."},
    };
    for (const auto& c : cases)
    {
        juce::String error;
        EXPECT_FALSE (c.render (&error)) << c.text;
        EXPECT_EQ (error, c.text);
        EXPECT_FALSE (c.render (nullptr)); // no text wanted: still fails cleanly
    }
    EXPECT_TRUE (scratch().isDirectory());
}

TEST_F (OfflineRender, FailedWriteKeepsThePreviousFile)
{
    Rig rig;
    auto& p = rig.processor;
    const auto file = target ("kept.wav");
    ASSERT_TRUE (p.renderLaneToWav (0, file, nullptr));
    const auto before = file.getSize();

    // A full disk: writes past 64 kB fail (and do not raise SIGXFSZ while it is ignored).
    rlimit previous{};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
    // The signal must be ignored before the limit takes effect, since its default action ends the
    // process. Ignored, it lets the write return an error that the renderer can report.
    auto* previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // Only the soft limit is lowered. The hard limit keeps its value, so an unprivileged process
    // may raise the soft one again afterwards.
    limited.rlim_cur = 65536;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);
    juce::String error;
    // The result is only stored here: a failing ASSERT would return from the test with the limit
    // still in force.
    const bool ok = p.renderMixToWav (file, &error);
    setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_FALSE (ok);
    EXPECT_EQ (error, "Could not write the WAV file completely.");
    EXPECT_EQ (file.getSize(), before);
    EXPECT_EQ (soxi ("-s", file), "88200");
    juce::Array<juce::File> leftovers;
    file.getParentDirectory().findChildFiles (leftovers, juce::File::findFiles, false, "*.part");
    EXPECT_TRUE (leftovers.isEmpty());
}

TEST_F (OfflineRender, RendersOnAWorkerWhileTheLiveOutputKeepsPlaying)
{
    deze::test::RenderRig rig (44100.0, 512);
    auto& p = rig.processor;
    for (size_t i = 0; i < 4; ++i)
    {
        placeSoundingLoop (p.lanes[i], 44100.0, 100.0, 16.0, 0.2f, 200.0 + 40.0 * (double) i);
        p.applyLaneDsp ((int) i, 100.0f, 8000.0f, 2.0f, -2.0f, 0.3f, 0.3f, 0.0f, 0.8f, 3.0f, true);
    }
    rig.head.playing = true;
    // Live playback is already under way before the worker starts, so the render begins beside a
    // running output.
    rig.run (20);

    std::atomic<bool> done{false};
    bool rendered = false;
    std::thread worker (
        [&]
        {
            rendered = p.renderMixToWav (scratch().getChildFile ("renders").getChildFile ("live.wav"), nullptr);
            // Set last, so the loop below ends only after the render has returned. The plain bool
            // is read after the join, which makes the worker's write visible.
            done = true;
        });

    int blocks = 0, silentBlocks = 0;
    // Even if the render ends early, at least 50 blocks are examined: 50 x 512 = 25600 samples,
    // about 0.58 s of live output.
    while (!done.load() || blocks < 50)
    {
        rig.run();
        ++blocks;
        if (rig.buffer.getMagnitude (0, 0, 512) < 0.01f)
            ++silentBlocks;
    }
    worker.join();
    EXPECT_TRUE (rendered);
    EXPECT_EQ (silentBlocks, 0);
    EXPECT_EQ (p.lockedOutBlocks.load(), 0);
}

namespace
{
// A processor at 44.1 kHz with four lanes under a 120 BPM host, each stretched, transposed
// and through every strip stage, and the master chain with glue, DJ filter and reverb.
// Lanes 0 to 2 are 2-beat loops at 100, 105 and 110 BPM; lane 3 is a 4-beat loop at 160 BPM
// played at half speed, stretched 2.67 times, where the stretcher spreads phases with random
// offsets.
struct FourLaneMix
{
    // At the host's 120 BPM a 2-beat loop lasts 1 s, while lane 3 takes 4 s, so the mix plays
    // lanes 0 to 2 four times over. The lanes thus differ in length as well as in processing.
    FourLaneMix()
    {
        processor.prepareToPlay (44100.0, 512);
        processor.hostBpm = 120.0;
        const float semitones[] = {-3.0f, -1.0f, 2.0f, 5.0f};
        for (int i = 0; i < 4; ++i)
        {
            placeSoundingLoop (processor.lanes[(size_t) i], 44100.0, i < 3 ? 100.0 + 5.0 * i : 160.0, i < 3 ? 2.0 : 4.0,
                               0.3f, 150.0 + 70.0 * i);
            processor.applyLaneDsp (i, 90.0f, 9000.0f, 2.5f, -2.0f, 0.4f, 0.5f, 0.3f * (float) (i - 1), 0.7f,
                                    semitones[i], true);
        }
        processor.setLaneRegion (3, 0.0, 0.0, 0.0, 0.5f, false);
        processor.applyMasterValues (0.6f, -0.35f, 1.3f, 0.9f, 0.35f, 3);
    }

    // Returns the whole file, so comparing two results covers the header as well as the samples.
    // The thread count is set on each call and nothing carries over from the call before. A failed
    // render is recorded with EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    juce::MemoryBlock render (int threads, const juce::File& file)
    {
        processor.setMixRenderThreads (threads);
        juce::String error;
        EXPECT_TRUE (processor.renderMixToWav (file, &error)) << threads << " threads: " << error;
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    }

    DazoVozovaAudioProcessor processor;
};
} // namespace

TEST_F (OfflineRender, MixIsTheSameFileOnOneThreadAndOnSeveral)
{
    FourLaneMix mix;
    const auto serial = mix.render (1, target ("serial.wav"));
    const auto audio = readBack (target ("serial.wav"));
    ASSERT_EQ (audio.getNumChannels(), 2);
    // The half-speed lane is the longest: 4 beats at 160 BPM played at 0.5 x 120 / 160, 4 s.
    EXPECT_EQ (audio.getNumSamples(), 176400);
    EXPECT_GT (audio.getRMSLevel (0, 0, audio.getNumSamples()), 0.01f);
    // Comparing thread counts means something only if two one-thread renders agree, including the
    // stretcher's random offsets.
    EXPECT_EQ (mix.render (1, target ("serial-again.wav")), serial) << "a serial render is not reproducible";

    const struct
    {
        int threads;
        int mutedLane;   // -1: all four lanes
        bool mixedPaths; // lane 1 read straight from its source, lane 2 a one-shot (last case)
    } cases[] = {{4, -1, false}, {2, -1, false}, {0, -1, false}, {3, 1, false}, {0, -1, true}};
    for (const auto& c : cases)
    {
        // The default reference holds for cases that change only the thread count. Cases that
        // change the lanes make their own one-thread reference first.
        juce::MemoryBlock reference = serial;
        if (c.mutedLane >= 0)
        {
            mix.processor.setLaneMix (c.mutedLane, 0.7f, true, false, false);
            reference = mix.render (1, target ("serial-muted.wav"));
            // Shows that the mute reached the output; otherwise the threaded comparison would only
            // repeat the unmuted case.
            ASSERT_NE (reference, serial);
        }
        if (c.mixedPaths)
        {
            // Lanes that finish at very different times: the master chain follows the slowest.
            mix.processor.bpmSyncEnabled = false;
            // None of these three settings is undone, so a later case that relied on the first
            // serial render would be compared with a different mix.
            mix.processor.setLanePitch (1, 0.0f);
            mix.processor.lanes[2].isOneShot = true;
            reference = mix.render (1, target ("serial-mixed.wav"));
            ASSERT_NE (reference, serial);
        }
        // Both cases with 0 threads use the same file name. That works because render has already
        // loaded the bytes of the earlier one into memory.
        const auto file = target ("threads-" + juce::String (c.threads) + ".wav");
        EXPECT_EQ (mix.render (c.threads, file), reference)
            << c.threads << " threads, lane " << c.mutedLane << " muted";
        // Unmutes the lane so that the next case again runs with all four.
        if (c.mutedLane >= 0)
            mix.processor.setLaneMix (c.mutedLane, 0.7f, false, false, false);
    }
}

TEST_F (OfflineRender, ParallelMixFailuresLeaveNoFile)
{
    FourLaneMix mix;
    mix.processor.setMixRenderThreads (4);
    const auto blocker = target ("blocker");
    blocker.getParentDirectory().createDirectory();
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));

    // A destination that cannot be opened: the lanes render, the failure is reported, and
    // nothing is created.
    const auto underFile = blocker.getChildFile ("mix.wav");
    juce::String error;
    EXPECT_FALSE (mix.processor.renderMixToWav (underFile, &error));
    EXPECT_EQ (error, "Could not open Mix WAV destination for writing.");
    EXPECT_FALSE (underFile.exists());

    // A write that stops half-way (a full disk): no partial file, the previous one stays.
    const auto kept = target ("kept-mix.wav");
    // Plain text stands in for an earlier render, so the check below can compare the full content
    // and not just the size.
    ASSERT_TRUE (kept.replaceWithText ("previous"));
    rlimit previous{};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
    auto* previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = 65536;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);
    // A 4 s mix needs 176400 x 6 = 1058400 bytes, about sixteen times the limit, so the write
    // fails long before the end.
    const bool ok = mix.processor.renderMixToWav (kept, &error);
    setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_FALSE (ok);
    EXPECT_EQ (error, "Could not write the WAV file completely.");
    EXPECT_EQ (kept.loadFileAsString(), "previous");
    juce::Array<juce::File> leftovers;
    kept.getParentDirectory().findChildFiles (leftovers, juce::File::findFiles, false, "*.part");
    EXPECT_TRUE (leftovers.isEmpty());
}
