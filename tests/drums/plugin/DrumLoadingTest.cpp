// Lane sample loading: refusals, formats, length cap, channels, source rates, attack start,
// loudness, overview, what a load and a clear keep, damaged headers, paths that are not
// regular files, and loads racing each other and the audio thread.

#include "drums/engine/LaneAnalysis.h"
#include "tests/common/AmbienceFixtures.h"
#include "tests/common/SoundHeaderFixtures.h"
#include "tests/drums/plugin/DrumTestSupport.h"

#include <atomic>
#include <cmath>
#include <future>
#include <thread>

#if DEZE_HAVE_EBUR128
#include <ebur128.h>
#endif

#include <sys/stat.h>

using namespace deze::drums;
using deze::test::drums::soxBytes;

namespace
{
struct DrumLoadingTest : deze::test::drums::DrumProcessorFixture
{
    juce::TemporaryFile scratch{".wav"};
    DezeKitsAudioProcessor processor;

    juce::MemoryBlock sound (double rate, int channels, const juce::StringArray& effects,
                             const juce::StringArray& encoding = {"-b", "16", "-e", "signed-integer"})
    {
        auto bytes = soxBytes (scratch.getFile(), rate, channels, effects, encoding);
        EXPECT_GT (bytes.getSize(), 64u) << "sox made no sound";
        return bytes;
    }

    bool load (int lane, const juce::MemoryBlock& bytes, bool preserveTrim = false, const juce::String& role = "kick",
               float* autoStart = nullptr, double* duration = nullptr, std::array<float, 64>* overview = nullptr,
               bool tryMp3 = false)
    {
        return processor.loadLaneFromAudio (lane, bytes, tryMp3, "id-" + juce::String (lane), "Title", role,
                                            "http://x/a.wav", "/tmp/a.wav", 61, false, overview, duration, preserveTrim,
                                            autoStart);
    }
};
} // namespace

TEST_F (DrumLoadingTest, RefusedLoadsChangeAndLockNothing)
{
    const auto wav = sound (44100, 2, {"synth", "0.2", "sine", "440"});
    juce::MemoryBlock short63 (wav.getData(), 63);

    // A loader holding both locks: a refusal must not even try them. The decode mutex is held
    // by a thread of its own until the refusals are done, and released by that same thread
    // (a std::mutex unlocked by another thread than its owner is undefined behaviour).
    processor.engineLock.enter();
    std::promise<void> decodeHeld, releaseDecode;
    std::thread holder (
        [&]
        {
            const std::lock_guard<std::mutex> hold (processor.decodeMutex);
            decodeHeld.set_value();
            releaseDecode.get_future().wait();
        });
    decodeHeld.get_future().wait();
    float autoStart = -5.0f;
    double duration = -5.0;
    std::array<float, 64> overview;
    overview.fill (-5.0f);
    EXPECT_FALSE (load (12, wav, false, "kick", &autoStart, &duration, &overview));
    EXPECT_FALSE (load (-1, wav, false, "kick", &autoStart, &duration, &overview));
    EXPECT_FALSE (load (0, short63, false, "kick", &autoStart, &duration, &overview));
    releaseDecode.set_value();
    holder.join();
    processor.engineLock.exit();
    EXPECT_EQ (autoStart, -5.0f);
    EXPECT_EQ (duration, -5.0);
    EXPECT_EQ (overview[0], -5.0f);

    // Bytes no format reads: false, with the lane as it was.
    juce::MemoryBlock noise (4096);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) ((i * 7919) & 0xFF);
    EXPECT_FALSE (load (0, noise, false, "kick", &autoStart, &duration, &overview, true));
    EXPECT_FALSE (processor.lanes[0].isLoaded);
    EXPECT_EQ (processor.lanes[0].getRole(), "kick");
    EXPECT_EQ (processor.lanes[0].sample->getNumSamples(), 0);
    EXPECT_EQ (autoStart, -5.0f);
}

// Headerless MP3 bytes (no ID3 tag, no encoder frame) load with the MP3 attempt. JUCE 7's
// format manager on Linux has the MP3 format registered, so its content detection finds them
// without the attempt too; the attempt only matters where the manager lacks that format.
TEST_F (DrumLoadingTest, Mp3BytesLoad)
{
    const auto mp3 =
        deze::ambience::fixtures::mp3Bytes (deze::ambience::fixtures::sineBuffer (1.0, 44100.0, 2, 440.0), 44100.0);
    ASSERT_GT (mp3.getSize(), 1000u) << "lame could not encode the fixture";
    const auto* d = static_cast<const juce::uint8*> (mp3.getData());
    ASSERT_TRUE (d[0] == 0xFF && (d[1] & 0xE0) == 0xE0);
    const int frameBytes = 144 * 128000 / 44100 + ((d[2] >> 1) & 1);
    juce::MemoryBlock plain (d + frameBytes, mp3.getSize() - (size_t) frameBytes);

    for (const bool tryMp3 : {true, false})
    {
        processor.clearLane (2);
        double duration = 0.0;
        ASSERT_TRUE (load (2, plain, false, "", nullptr, &duration, nullptr, tryMp3)) << tryMp3;
        EXPECT_NEAR (duration, 1.0, 0.1);
        EXPECT_TRUE (processor.lanes[2].isLoaded);
        EXPECT_DOUBLE_EQ (processor.lanes[2].sampleRate, 44100.0);
    }
}

// A 40 s mono WAV at 48 kHz keeps its first 25 s, on both channels.
TEST_F (DrumLoadingTest, LongMonoSoundIsCutAt25SecondsOnBothChannels)
{
    const auto wav = sound (48000, 1, {"synth", "40", "sine", "300", "vol", "0.5"});
    double duration = 0.0;
    ASSERT_TRUE (load (4, wav, false, "kick", nullptr, &duration));
    const auto& sample = *processor.lanes[4].sample;
    ASSERT_EQ (sample.getNumChannels(), 2);
    EXPECT_EQ (sample.getNumSamples(), 1200000);
    EXPECT_DOUBLE_EQ (duration, 25.0);
    EXPECT_DOUBLE_EQ (processor.lanes[4].duration, 25.0);
    EXPECT_DOUBLE_EQ (processor.lanes[4].sampleRate, 48000.0);
    for (int i = 0; i < sample.getNumSamples(); i += 97)
        ASSERT_EQ (sample.getSample (0, i), sample.getSample (1, i)) << i;
    EXPECT_GT (sample.getMagnitude (0, 0, sample.getNumSamples()), 0.4f);
}

// The lane keeps the source's own rate, also at 8000 Hz and below: the voice steps through it
// at source rate / engine rate, and the duration is its real length.
TEST_F (DrumLoadingTest, LowSourceRatesAreStoredAsTheyAre)
{
    for (const double rate : {8000.0, 4000.0, 6000.0})
    {
        const auto wav = sound (rate, 1, {"synth", "0.5", "sine", "200"});
        double duration = 0.0;
        ASSERT_TRUE (load (5, wav, false, "kick", nullptr, &duration)) << rate;
        EXPECT_DOUBLE_EQ (processor.lanes[5].sampleRate, rate);
        EXPECT_NEAR (duration, 0.5, 1e-9) << rate;
        EXPECT_NEAR (processor.lanes[5].duration, 0.5, 1e-9) << rate;
        EXPECT_EQ (processor.lanes[5].sample->getNumSamples(), (int) (rate / 2));
    }
}

TEST_F (DrumLoadingTest, AttackStartFollowsTheFirstHit)
{
    const juce::StringArray floatEncoding{"-b", "32", "-e", "floating-point"};
    const struct
    {
        const char* name;
        juce::StringArray effects;
        int expectedStartFrame; // -1: no trim
    } cases[] = {
        {"10 ms of silence", {"synth", "0.3", "square", "50", "pad", "0.01", "0"}, 441 - 44},
        {"2 ms of silence", {"synth", "0.3", "square", "50", "pad", "0.002", "0"}, -1},
        {"a peak under 0.004", {"synth", "0.3", "square", "50", "vol", "0.0035", "pad", "0.01", "0"}, -1},
        {"digital silence", {"synth", "0.3", "sine", "50", "vol", "0"}, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto wav = sound (44100, 1, c.effects, floatEncoding);
        float autoStart = -1.0f;
        processor.lanes[1].sampleStart = 0.3f;
        processor.lanes[1].sampleEnd = 0.5f;
        ASSERT_TRUE (load (1, wav, false, "kick", &autoStart));
        const int frames = processor.lanes[1].sample->getNumSamples();
        const float expected = c.expectedStartFrame < 0 ? 0.0f : (float) c.expectedStartFrame / (float) frames;
        EXPECT_FLOAT_EQ (autoStart, expected);
        EXPECT_FLOAT_EQ (processor.lanes[1].sampleStart, expected);
        EXPECT_FLOAT_EQ (processor.lanes[1].sampleEnd, 1.0f);
    }
}

TEST_F (DrumLoadingTest, LoudnessOfSilenceAndOfASteadyTone)
{
    ASSERT_TRUE (load (0, sound (44100, 2, {"synth", "1", "sine", "100", "vol", "0"})));
    EXPECT_FLOAT_EQ (processor.lanes[0].loudnessLufs, -70.0f);
    EXPECT_FLOAT_EQ (processor.lanes[0].loudnessGain, 1.0f);

    processor.luftsMode = 1;
    ASSERT_TRUE (load (
        0, sound (48000, 2, {"synth", "5", "sine", "1000", "vol", "0.25"}, {"-b", "32", "-e", "floating-point"})));
    const auto& sample = *processor.lanes[0].sample;
    const float measured = processor.lanes[0].loudnessLufs;
#if DEZE_HAVE_EBUR128
    ebur128_state* state = ebur128_init (2, 48000, EBUR128_MODE_I);
    ASSERT_NE (state, nullptr);
    std::vector<float> interleaved ((size_t) sample.getNumSamples() * 2);
    for (int i = 0; i < sample.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            interleaved[(size_t) (2 * i + ch)] = sample.getSample (ch, i);
    ASSERT_EQ (ebur128_add_frames_float (state, interleaved.data(), (size_t) sample.getNumSamples()), EBUR128_SUCCESS);
    double reference = 0.0;
    ASSERT_EQ (ebur128_loudness_global (state, &reference), EBUR128_SUCCESS);
    ebur128_destroy (&state);
    EXPECT_NEAR (measured, reference, 0.1);
#else
    FAIL() << "libebur128 was not found at configure time (Debian package libebur128-dev)";
#endif
    EXPECT_NEAR (processor.lanes[0].loudnessGain,
                 std::pow (10.0f, juce::jlimit (-14.0f, 10.0f, -14.0f - measured) / 20.0f), 1e-5f);
}

TEST_F (DrumLoadingTest, OverviewHas800BinsAnd64ValueReduction)
{
    // 500 frames of full-scale square: every bin repeats frames, none is empty.
    std::array<float, 64> overview;
    double duration = 0.0;
    ASSERT_TRUE (
        load (3, sound (44100, 2, {"synth", "500s", "square", "441"}), false, "kick", nullptr, &duration, &overview));
    const auto& peaks = processor.lanes[3].peaks;
    for (const auto* list : {&peaks.peaks, &peaks.peaksMin, &peaks.peaksMax, &peaks.peaksRms})
        ASSERT_EQ (list->size(), 800u);
    for (size_t k = 0; k < 800; ++k)
    {
        EXPECT_GT (peaks.peaks[k], 0.99f) << k;
        EXPECT_GT (peaks.peaksRms[k], 0.99f) << k;
    }
    EXPECT_NEAR (duration, 500.0 / 44100.0, 1e-12);
    for (float v : overview)
        EXPECT_GT (v, 0.99f);

    // The reduction's bins: 0-11, 12-24, 25-36, ... (a ramp makes each value its last bin).
    std::vector<float> ramp (800);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i;
    const auto reduced = reduceOverviewTo64 (ramp);
    EXPECT_EQ (reduced[0], 11.0f);
    EXPECT_EQ (reduced[1], 24.0f);
    EXPECT_EQ (reduced[2], 36.0f);
    EXPECT_EQ (reduced[63], 799.0f);
}

TEST_F (DrumLoadingTest, WhatLoadsFileLoadsAndClearsKeep)
{
    auto& lane = processor.lanes[7];
    const auto wav = sound (44100, 2, {"synth", "0.3", "square", "50", "pad", "0.01", "0"});
    lane.sampleStart = 0.2f;
    lane.sampleEnd = 0.7f;
    ASSERT_TRUE (load (7, wav, true, ""));
    EXPECT_FLOAT_EQ (lane.sampleStart, 0.2f); // trim kept
    EXPECT_FLOAT_EQ (lane.sampleEnd, 0.7f);
    auto texts = lane.getTexts();
    EXPECT_EQ (texts.role, "perc"); // an empty role keeps the lane's role
    EXPECT_EQ (texts.soundId, "id-7");
    EXPECT_EQ (texts.audioUrl, "http://x/a.wav");
    EXPECT_EQ (lane.rootMidiNote.load(), 61);

    const juce::File file = scratch.getFile().getSiblingFile ("drum-lane-file.WAV");
    ASSERT_TRUE (file.replaceWithData (wav.getData(), wav.getSize()));
    lane.sampleStart = 0.25f;
    ASSERT_TRUE (processor.loadLaneFromFile (7, file, "file-id", "File", "snare", 200, true));
    texts = lane.getTexts();
    EXPECT_EQ (texts.audioUrl, "");
    EXPECT_EQ (texts.localWavPath, file.getFullPathName());
    EXPECT_EQ (texts.role, "snare");
    EXPECT_EQ (lane.rootMidiNote.load(), 127);
    EXPECT_TRUE (lane.isExternalWav);
    EXPECT_FLOAT_EQ (lane.sampleStart, 0.25f);
    EXPECT_FLOAT_EQ (lane.sampleEnd, 0.7f);

    // A clear empties the sound but keeps role, trim, settings and steps.
    lane.volume = 0.5f;
    lane.steps[3].active = true;
    processor.clearLane (7);
    processor.clearLane (12);
    EXPECT_FALSE (lane.isLoaded);
    EXPECT_FALSE (lane.isExternalWav);
    EXPECT_EQ (lane.sample->getNumSamples(), 0);
    EXPECT_TRUE (lane.peaks.peaks.empty());
    EXPECT_EQ (lane.duration.load(), 0.0);
    texts = lane.getTexts();
    EXPECT_TRUE (texts.soundId.isEmpty() && texts.title.isEmpty() && texts.localWavPath.isEmpty());
    EXPECT_EQ (texts.role, "snare");
    EXPECT_FLOAT_EQ (lane.sampleStart, 0.25f);
    EXPECT_FLOAT_EQ (lane.sampleEnd, 0.7f);
    EXPECT_FLOAT_EQ (lane.volume, 0.5f);
    EXPECT_TRUE (lane.steps[3].active);
    EXPECT_EQ (lane.rootMidiNote.load(), 127);
}

// A damaged header that claims an absurd rate, channel count or length is refused before any
// buffer is sized for it.
TEST_F (DrumLoadingTest, DamagedHeadersAreRefused)
{
    using deze::test::canonicalWavBytes;
    using deze::test::setLittleEndian32;
    ASSERT_TRUE (load (6, canonicalWavBytes (2, 4410, 44100)));

    auto hugeLength = canonicalWavBytes (2, 4410, 44100);
    setLittleEndian32 (hugeLength, 40, 0x7FFFFFF0u); // data chunk claims ~2 GB in 17 KB
    auto absurdRate = canonicalWavBytes (2, 4410, 44100);
    setLittleEndian32 (absurdRate, 24, 4000000000u);
    auto tooManyChannels = canonicalWavBytes (2, 4410, 44100);
    tooManyChannels[22] = 40; // 40 channels
    for (const auto* bytes : {&hugeLength, &absurdRate, &tooManyChannels})
    {
        processor.lanes[9].isLoaded = false;
        EXPECT_FALSE (load (9, *bytes));
        EXPECT_FALSE (processor.lanes[9].isLoaded);
    }
    for (const auto& damaged : deze::test::damagedAiffHeaders())
        EXPECT_FALSE (load (9, deze::test::aiffBytes (damaged.fields))) << damaged.what;
}

// Twelve lanes naming a FLAC of a few kilobytes that claims 25 s each hold the 4096 frames it
// really has (before, each lane decoded the claimed 25 s of silence), at 44.1 and 655 kHz.
TEST_F (DrumLoadingTest, ACompressedSoundThatLiesAboutItsLengthHoldsOnlyItsAudio)
{
    for (const int rate : {44100, 655350})
    {
        const auto lying = deze::test::lyingFlacBytes (1, 4096, rate, 25ull * (juce::uint64) rate);
        ASSERT_GT (lying.getSize(), 64u);
        for (int lane = 0; lane < numLanes; ++lane)
        {
            ASSERT_TRUE (load (lane, lying)) << rate << " " << lane;
            EXPECT_EQ (processor.lanes[(size_t) lane].sample->getNumSamples(), 4096) << rate << " " << lane;
        }
    }
}

// A restored project or the page can name any path: only regular files are read.
TEST_F (DrumLoadingTest, FileLoadsReadOnlyRegularFiles)
{
    const auto folder = scratch.getFile().getSiblingFile ("drum-folder-" + juce::String (juce::Random().nextInt()));
    ASSERT_TRUE (folder.createDirectory());
    const auto fifo = folder.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto tiny = folder.getChildFile ("tiny.wav");
    ASSERT_TRUE (tiny.replaceWithData ("RIFF", 4));

    for (const auto& path :
         {juce::File(), folder, fifo, juce::File ("/dev/zero"), folder.getChildFile ("missing.wav"), tiny})
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        EXPECT_FALSE (processor.loadLaneFromFile (0, path, "id", "t", "", 60, false)) << path.getFullPathName();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0) << path.getFullPathName();
    }
    EXPECT_FALSE (processor.lanes[0].isLoaded);
    folder.deleteRecursively();
}

// Two loads into one lane from two threads both succeed, one after the other, while an
// audio-thread stand-in tries the lock once per "block" and checks that a lane it can see
// is whole: a loaded lane's sound, duration, rate and overview always belong together.
TEST_F (DrumLoadingTest, ConcurrentLoadsNeverShowTheAudioThreadAHalfSwappedLane)
{
    const auto shortSound = sound (44100, 2, {"synth", "0.25", "sine", "300"});
    const auto longSound = sound (22050, 1, {"synth", "0.75", "sine", "500"});
    std::atomic<bool> done{false};
    std::atomic<int> blocksSeen{0}, torn{0};
    std::thread audio (
        [&]
        {
            while (!done.load())
            {
                const EngineLock::ScopedTry attempt (processor.engineLock);
                if (!attempt.isHeld())
                    continue;
                const auto& lane = processor.lanes[10];
                if (lane.isLoaded)
                {
                    const int frames = lane.sample->getNumSamples();
                    const double seconds = (double) frames / lane.sampleRate.load();
                    if (std::abs (seconds - lane.duration.load()) > 1e-9 || lane.peaks.peaks.size() != 800 ||
                        lane.sample->getNumChannels() != 2)
                        ++torn;
                }
                ++blocksSeen;
            }
        });

    std::atomic<int> succeeded{0};
    auto loader = [&] (const juce::MemoryBlock& bytes)
    {
        for (int i = 0; i < 8; ++i)
            succeeded += load (10, bytes) ? 1 : 0;
    };
    std::thread a (loader, std::cref (shortSound));
    std::thread b (loader, std::cref (longSound));
    a.join();
    b.join();
    done = true;
    audio.join();

    EXPECT_EQ (succeeded.load(), 16);
    EXPECT_EQ (torn.load(), 0);
    EXPECT_GT (blocksSeen.load(), 0);
    EXPECT_TRUE (processor.lanes[10].isLoaded);
}

// The lane texts: loads write them under the engine lock, page edits and kit reads without it;
// all of them go through the lane's text lock, so a reader always gets one whole set.
TEST_F (DrumLoadingTest, LaneTextsStayWholeUnderLoadsEditsAndReads)
{
    const auto wav = sound (44100, 2, {"synth", "0.1", "sine", "300"});
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::thread editor (
        [&]
        {
            for (int i = 0; !done.load(); ++i)
                processor.applyLaneParams (8, deze::test::drums::object ({{"role", i % 2 ? "tom" : "rim"}}), false);
        });
    std::thread reader (
        [&]
        {
            while (!done.load())
            {
                const auto texts = processor.lanes[8].getTexts();
                // A load's id and title always arrive together.
                if (texts.soundId.isNotEmpty() && texts.title != "Title " + texts.soundId)
                    ++mixed;
            }
        });
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE (processor.loadLaneFromAudio (8, wav, false, juce::String (i), "Title " + juce::String (i), "", "",
                                                  "", 60, false));
    done = true;
    editor.join();
    reader.join();
    EXPECT_EQ (mixed.load(), 0);
    const auto role = processor.lanes[8].getRole();
    EXPECT_TRUE (role == "tom" || role == "rim") << role;
}
