#include "loops/engine/lane/Loudness.h"
#include "tests/loops/plugin/LaneTestSupport.h"

#include <thread>

using deze::test::LaneProcessorTest;

namespace
{
struct LaneLoading : LaneProcessorTest
{
};
} // namespace

TEST_F (LaneLoading, EveryFormatDecodesAtTheHostRate)
{
    DazoVozovaAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    // Four beats at 120 BPM, written at 44.1 kHz and converted by sox.
    const auto wav = deze::test::writeWav (scratch(), "Loop 120bpm", deze::test::makeTone (2.0, 44100.0), 44100.0);
    for (const auto* extension : {"wav", "flac", "ogg", "mp3"})
    {
        const auto file = juce::String (extension) == "wav" ? wav : deze::test::convertWithSox (wav, extension);
        ASSERT_TRUE (file.existsAsFile()) << extension;

        ASSERT_TRUE (processor.loadLaneFromFile (0, file.getFullPathName(), "7", "Loop 120bpm", 1.0f, 0.0, false))
            << extension;
        const auto& lane = processor.lanes[0];
        EXPECT_TRUE (lane.isLoaded.load());
        EXPECT_EQ (lane.audioSampleRate, 48000.0);
        EXPECT_EQ (lane.audio.getNumChannels(), 2);
        // 88200 samples at 44.1 kHz are 96000 at 48 kHz; the MP3's encoder delay is trimmed
        // back to whole beats.
        EXPECT_EQ (lane.audio.getNumSamples(), 96000) << extension;
        EXPECT_DOUBLE_EQ (lane.inferredBpm.load(), 120.0) << extension;
        EXPECT_DOUBLE_EQ (lane.loopBeats.load(), 4.0);
        EXPECT_NEAR (lane.durationSeconds.load(), 2.0, 1e-9);
        EXPECT_NEAR (lane.playableLength.load(), 96000.0, 1.0);

        // Still a 220 Hz tone after resampling: 440 sign changes a second.
        EXPECT_NEAR (deze::test::zeroCrossings (lane.audio, 4800, 91200), 0.9 * 880, 3) << extension;
        EXPECT_NEAR (lane.peakLevel.load(), 0.5f, 0.05f) << extension;
        EXPECT_NEAR (lane.loudnessLufs.load(), deze::loops::measureLoudnessLufs (lane.audio, 48000.0), 1e-3f);

        std::lock_guard<std::mutex> lock (processor.metadataMutex);
        EXPECT_EQ (lane.soundId, "7");
        EXPECT_EQ (lane.bpm, 120.0);
    }
}

TEST_F (LaneLoading, BytesGiveLoopFactsPeaksAndLoudnessGain)
{
    DazoVozovaAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    processor.setLoudnessMode ("-14 LUFS");

    // 8 beats at 120 BPM, then 0.25 s of fading tail: the loop is the first 4 s.
    auto sound = deze::test::makeTone (4.25, 44100.0, 0.1f); // about -20.7 LUFS
    for (int i = 176400; i < sound.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            sound.setSample (ch, i, sound.getSample (ch, i) * 0.3f * (1.0f - (i - 176400) / 11025.0f));

    juce::Array<float> peaks;
    double duration = 0.0;
    ASSERT_TRUE (processor.loadLaneFromBytes (1, deze::test::wavBytes (sound, 44100.0), false, "11", "Pad 120bpm", 2.0f,
                                              true, 0.0, false, &peaks, &duration));
    const auto& lane = processor.lanes[1];
    EXPECT_EQ (peaks.size(), 500);
    EXPECT_NEAR (duration, 4.25, 1e-9);
    EXPECT_DOUBLE_EQ (lane.loopLengthSamples.load(), 176400.0);
    EXPECT_DOUBLE_EQ (lane.playableLength.load(), 176400.0);
    EXPECT_DOUBLE_EQ (lane.taggedBpm, 120.0);
    EXPECT_FLOAT_EQ (lane.gain.load(), 1.5f); // clamped
    EXPECT_FALSE (lane.isPlaying.load());     // nothing else plays, host stopped, no auto-play

    const float expectedGain = deze::loops::normalisationGainFor (1, lane.loudnessLufs.load(), lane.peakLevel.load());
    EXPECT_FLOAT_EQ (lane.loudnessGain.load(), expectedGain);
    EXPECT_GT (expectedGain, 1.0f);

    // Smart loop off at load time: the whole file plays.
    processor.smartLoopEnabled = false;
    ASSERT_TRUE (processor.loadLaneFromBytes (1, deze::test::wavBytes (sound, 44100.0), false, "11", "Pad 120bpm", 1.0f,
                                              true, 0.0, false, nullptr, nullptr));
    EXPECT_DOUBLE_EQ (lane.playableLength.load(), 187425.0);

    // A 0.5 s sound gets no tempo, even with a hint.
    ASSERT_TRUE (processor.loadLaneFromBytes (2, deze::test::wavBytes (deze::test::makeTone (0.5, 44100.0), 44100.0),
                                              false, "12", "Hit", 1.0f, true, 128.0, false, nullptr, nullptr));
    EXPECT_EQ (processor.lanes[2].taggedBpm, 0.0);
    EXPECT_EQ (processor.lanes[2].inferredBpm.load(), 0.0);

    juce::Array<float> requested;
    ASSERT_TRUE (processor.computeWaveformPeaks (deze::test::wavBytes (sound, 44100.0), 5, requested, duration));
    EXPECT_EQ (requested.size(), 10);
    ASSERT_TRUE (processor.computeWaveformPeaks (deze::test::wavBytes (sound, 44100.0), 5000, requested, duration));
    EXPECT_EQ (requested.size(), 1000);
    EXPECT_FLOAT_EQ (requested[0], 1.0f);
}

TEST_F (LaneLoading, MpThreeWithoutDelayHeaderIsCutToWholeBeatsAtTheFileRate)
{
    // An MP3 without a header naming its encoder delay: a 2-bar loop at 120 BPM comes back as
    // exactly 176400 samples at the file's 44.1 kHz, and as those samples resampled at 48 kHz.
    const auto wav = deze::test::writeWav (scratch(), "Groove 120bpm", deze::test::makeTone (4.0, 44100.0), 44100.0);
    const auto mp3 = deze::test::convertWithLame (wav, true);
    ASSERT_TRUE (mp3.existsAsFile()) << "lame (Debian package \"lame\") must be installed";

    for (const auto& [hostRate, expected] : {std::pair<double, int>{0.0, 176400}, {48000.0, 192000}})
    {
        DazoVozovaAudioProcessor processor;
        processor.currentSampleRate = hostRate;
        ASSERT_TRUE (processor.loadLaneFromFile (0, mp3.getFullPathName(), "1", "Groove 120bpm", 1.0f, 0.0, false));
        EXPECT_EQ (processor.lanes[0].audioSampleRate, hostRate > 0.0 ? hostRate : 44100.0);
        EXPECT_EQ (processor.lanes[0].audio.getNumSamples(), expected);
        EXPECT_EQ (processor.lanes[0].durationSeconds.load(), 4.0);
    }
}

// MP3 loops start on the same sample as the WAV they were made from, whether or not the
// file names its encoder delay (lame with and without its "Info" header, sox), at the file's
// rate and at a host rate that differs from it, so an MP3 lane and a WAV lane do not flam.
TEST_F (LaneLoading, MpThreeLoopsLineUpWithTheirWav)
{
    for (const double fileRate : {44100.0, 48000.0})
    {
        // Two bars at 120 BPM: a short burst on every beat, the first an eighth note in.
        auto loop = deze::test::makeTone (4.0, fileRate, 0.0f);
        const int beat = (int) (fileRate / 2), burst = (int) (fileRate / 20);
        juce::Random random (7);
        for (int b = 0; b < 8; ++b)
            for (int i = 0; i < burst; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    loop.setSample (ch, beat / 2 + b * beat + i,
                                    0.8f * (1.0f - (float) i / burst) * (2.0f * random.nextFloat() - 1.0f));
        const auto name = "Hits " + juce::String ((int) fileRate) + " 120bpm";
        const auto wav = deze::test::writeWav (scratch(), name, loop, fileRate);
        const struct
        {
            const char* encoder;
            juce::File mp3;
        } encodings[] = {{"lame", deze::test::convertWithLame (wav, false)},
                         {"lame -t", deze::test::convertWithLame (wav, true)},
                         {"sox", deze::test::convertWithSox (
                                     deze::test::writeWav (scratch(), name + " sox", loop, fileRate), "mp3")}};

        for (const auto& encoding : encodings)
        {
            ASSERT_TRUE (encoding.mp3.existsAsFile()) << encoding.encoder << " (Debian packages \"lame\", \"sox\" "
                                                      << "and \"libsox-fmt-mp3\") must be installed";
            for (const double hostRate : {44100.0, 48000.0})
            {
                SCOPED_TRACE (testing::Message()
                              << encoding.encoder << ", file " << fileRate << " Hz, host " << hostRate << " Hz");
                DazoVozovaAudioProcessor processor;
                processor.prepareToPlay (hostRate, 512);
                ASSERT_TRUE (processor.loadLaneFromFile (0, wav.getFullPathName(), "1", name, 1.0f, 0.0, false));
                ASSERT_TRUE (
                    processor.loadLaneFromFile (1, encoding.mp3.getFullPathName(), "2", name, 1.0f, 0.0, false));

                const auto& wavLane = processor.lanes[0];
                const auto& mp3Lane = processor.lanes[1];
                EXPECT_EQ (mp3Lane.audio.getNumSamples(), wavLane.audio.getNumSamples());
                const int wavHit = deze::test::firstHit (wavLane.audio, 0.2f);
                const int mp3Hit = deze::test::firstHit (mp3Lane.audio, 0.2f);
                ASSERT_GT (wavHit, 0);
                EXPECT_NEAR (wavHit / hostRate, 0.25, 0.001);
                EXPECT_LE (std::abs (mp3Hit - wavHit) / hostRate, 0.001) << mp3Hit << " vs " << wavHit;
            }
        }
    }
}

// A 44.1 kHz loop at a 48 kHz host is resampled with its start following its end: a sine of
// whole periods plays through the wrap as the ideal sine at the host rate.
TEST_F (LaneLoading, ResampledLoopWrapsLikeTheIdealSine)
{
    const double frequency = 2205.0; // 20 samples a period at 44.1 kHz: 1764 periods in 0.8 s
    juce::AudioBuffer<float> sine (1, 35280);
    for (int i = 0; i < sine.getNumSamples(); ++i)
        sine.setSample (0, i,
                        0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / 44100.0));

    DazoVozovaAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (processor.loadLaneFromBytes (0, deze::test::wavBytes (sine, 44100.0), false, "1", "Sine 120bpm", 1.0f,
                                              true, 0.0, false, nullptr, nullptr));
    const auto& audio = processor.lanes[0].audio;
    const int length = audio.getNumSamples();
    ASSERT_EQ (length, 38400);

    // The last and first 480 samples as they play through the wrap, against the ideal sine.
    double error = 0.0, signal = 0.0;
    for (int k = length - 480; k < length + 480; ++k)
    {
        const double ideal = 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * k / 48000.0);
        const double heard = audio.getSample (0, k % length);
        error += (heard - ideal) * (heard - ideal);
        signal += ideal * ideal;
    }
    EXPECT_LT (10.0 * std::log10 (error / signal), -50.0);
}

TEST_F (LaneLoading, FailuresLeaveTheLaneAlone)
{
    DazoVozovaAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    const auto good = deze::test::wavBytes (deze::test::makeTone (1.0, 44100.0), 44100.0);
    ASSERT_TRUE (processor.loadLaneFromBytes (0, good, false, "1", "Loop", 1.0f, true, 0.0, false, nullptr, nullptr));

    juce::MemoryBlock tiny (good.getData(), 511);
    juce::MemoryBlock garbage (4096, true);
    EXPECT_FALSE (processor.loadLaneFromBytes (0, tiny, false, "2", "x", 1.0f, true, 0.0, false, nullptr, nullptr));
    EXPECT_FALSE (processor.loadLaneFromBytes (0, garbage, false, "2", "x", 1.0f, true, 0.0, false, nullptr, nullptr));
    EXPECT_FALSE (processor.loadLaneFromBytes (4, good, false, "2", "x", 1.0f, true, 0.0, false, nullptr, nullptr));
    EXPECT_FALSE (processor.loadLaneFromBytes (-1, good, false, "2", "x", 1.0f, true, 0.0, false, nullptr, nullptr));

    const auto dir = scratch();
    EXPECT_FALSE (processor.loadLaneFromFile (0, "", "2", "x", 1.0f, 0.0, false));
    EXPECT_FALSE (processor.loadLaneFromFile (0, dir.getFullPathName(), "2", "x", 1.0f, 0.0, false));
    EXPECT_FALSE (
        processor.loadLaneFromFile (0, dir.getChildFile ("missing.wav").getFullPathName(), "2", "x", 1.0f, 0.0, false));
    EXPECT_FALSE (processor.loadLaneFromFile (0, "relative/loop.wav", "2", "x", 1.0f, 0.0, false));

    juce::Array<float> peaks;
    double duration = -1.0;
    EXPECT_FALSE (processor.computeWaveformPeaks (garbage, 100, peaks, duration));
    EXPECT_EQ (duration, -1.0);

    EXPECT_TRUE (processor.lanes[0].isLoaded.load());
    EXPECT_EQ (processor.lanes[0].audio.getNumSamples(), 44100);
    std::lock_guard<std::mutex> lock (processor.metadataMutex);
    EXPECT_EQ (processor.lanes[0].soundId, "1");
}

TEST_F (LaneLoading, LoadStartsWithThePlayingLanesUnlessMuted)
{
    DazoVozovaAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    const auto loop = deze::test::wavBytes (deze::test::makeTone (2.0, 44100.0), 44100.0);
    auto load = [&] (int lane, bool autoPlay)
    {
        return processor.loadLaneFromBytes (lane, loop, false, juce::String (lane), "Loop 120bpm", 0.85f, true, 0.0,
                                            autoPlay, nullptr, nullptr);
    };

    ASSERT_TRUE (load (0, false));
    EXPECT_FALSE (processor.lanes[0].isPlaying.load());
    ASSERT_TRUE (load (0, true));
    EXPECT_TRUE (processor.lanes[0].isPlaying.load());

    ASSERT_TRUE (load (2, false)); // lane 0 plays, so lane 2 joins it
    EXPECT_TRUE (processor.lanes[2].isPlaying.load());

    processor.setLaneMix (3, 0.85f, true, false, false);
    ASSERT_TRUE (load (3, true)); // a muted lane never auto-starts
    EXPECT_FALSE (processor.lanes[3].isPlaying.load());
    EXPECT_TRUE (processor.lanes[3].muted.load());

    // Synced with the host playing: queued for the next boundary.
    processor.hostIsPlaying = true;
    processor.hostPpq = 5.5;
    ASSERT_TRUE (load (1, false));
    EXPECT_TRUE (processor.lanes[1].isQueued.load());
    EXPECT_FALSE (processor.lanes[1].isPlaying.load());
    EXPECT_EQ (processor.lanes[1].queuedAtPpq.load(), 5.5);
}

TEST_F (LaneLoading, LoaderHoldsTheDecodeMutexAndNoMetadataWhileWaitingForTheEngine)
{
    DazoVozovaAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    const auto loop = deze::test::wavBytes (deze::test::makeTone (1.0, 44100.0), 44100.0);

    processor.engineSpinLock.enter(); // the audio thread, mid-block
    std::thread loader (
        [&] { processor.loadLaneFromBytes (0, loop, false, "5", "Loop", 1.0f, true, 0.0, false, nullptr, nullptr); });

    // Wait until the loader owns the decode mutex, then give it time to reach the swap.
    while (processor.decodeMutex.try_lock())
    {
        processor.decodeMutex.unlock();
        std::this_thread::yield();
    }
    juce::Thread::sleep (200);
    EXPECT_FALSE (processor.lanes[0].isLoaded.load());
    EXPECT_TRUE (processor.metadataMutex.try_lock()) << "metadata taken before the engine lock";
    processor.metadataMutex.unlock();
    EXPECT_FALSE (processor.decodeMutex.try_lock());

    processor.engineSpinLock.exit();
    loader.join();
    EXPECT_TRUE (processor.lanes[0].isLoaded.load());
}

TEST_F (LaneLoading, MetadataIsTakenOnlyAfterTheEngineLockIsReleased)
{
    DazoVozovaAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    const auto loop = deze::test::wavBytes (deze::test::makeTone (1.0, 44100.0), 44100.0);
    for (int lane = 0; lane < 4; ++lane)
        ASSERT_TRUE (processor.loadLaneFromBytes (lane, loop, false, juce::String (lane), "Loop", 1.0f, true, 0.0,
                                                  false, nullptr, nullptr));

    // A reader of the metadata (the engine snapshot) holds its mutex.
    processor.lanes[0].gain = 0.1f; // the loader sets it back to 1 during the swap
    processor.metadataMutex.lock();
    std::thread loader (
        [&] { processor.loadLaneFromBytes (0, loop, false, "new", "Loop", 1.0f, true, 0.0, false, nullptr, nullptr); });
    for (int i = 0; i < 5000 && processor.lanes[0].gain.load() != 1.0f; ++i)
        juce::Thread::sleep (1);
    juce::Thread::sleep (50); // the swap is done; the loader now waits for the metadata
    EXPECT_EQ (processor.lanes[0].gain.load(), 1.0f);

    // The audio thread can still run its block: the spin lock is free.
    EXPECT_TRUE (processor.engineSpinLock.tryEnter());
    processor.engineSpinLock.exit();
    EXPECT_EQ (processor.lanes[0].soundId, "0");
    processor.metadataMutex.unlock();
    loader.join();

    // Clearing takes the same order: hold the metadata, and the shift still completes.
    processor.metadataMutex.lock();
    std::thread clearer ([&] { processor.clearLane (0); });
    for (int i = 0; i < 2000 && processor.lanes[3].isLoaded.load(); ++i)
        juce::Thread::sleep (1);
    EXPECT_FALSE (processor.lanes[3].isLoaded.load());
    EXPECT_TRUE (processor.engineSpinLock.tryEnter());
    processor.engineSpinLock.exit();
    processor.metadataMutex.unlock();
    clearer.join();

    std::lock_guard<std::mutex> lock (processor.metadataMutex);
    EXPECT_EQ (processor.lanes[0].soundId, "1");
}
