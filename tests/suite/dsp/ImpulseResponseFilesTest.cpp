/*
 * Checks the WAV reader and the search for the folder that holds the impulse response files. The
 * reader tests put files into a temporary folder, read them back and compare rate, length and
 * samples with values known in advance. The rejection test also runs the whole preparation,
 * because a file that cannot be read has to end in the synthesised response. The folder tests look
 * at the candidate list by itself first and then let the first-match choice run over real folders.
 * Tests that depend on sox or on generated files skip themselves when those are absent.
 */
#include "suite/dsp/ImpulseResponseFiles.h"
#include "suite/dsp/ImpulseResponses.h"
#include "tests/suite/dsp/WavFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace deze
{
namespace
{
using test::TempFolder;
using test::WavSpec;
namespace fs = std::filesystem;

// Expected read-back of one sample for a format, as the reader scales it.
double expectedSample (const WavSpec& spec, int channel, int frame)
{
    const double v = spec.value (channel, frame);
    // Tag 3 is IEEE float in a WAV header. The file holds 32-bit floats, so the expected value
    // takes the same rounding before it is compared.
    if (spec.formatTag == 3)
        return (double) (float) v;
    // Full scale is 2^(bits - 1): a 16-bit code of 16384 reads back as 16384 / 32768 = 0.5.
    return (double) test::pcmCode (v, spec.bitsPerSample) / std::ldexp (1.0, spec.bitsPerSample - 1);
}

TEST (ReadWavFile, AcceptsPcmAndFloatDepthsMonoAndExtensible)
{
    struct Case
    {
        const char* name;
        int tag, channels, bits;
        std::uint32_t rate;
        bool extensible;
    };
    const Case cases[] = {
        {"pcm16 mono 44.1k", 1, 1, 16, 44100, false},       {"pcm24 stereo 48k", 1, 2, 24, 48000, false},
        {"pcm32 stereo 96k", 1, 2, 32, 96000, false},       {"float32 stereo 22.05k", 3, 2, 32, 22050, false},
        {"ext pcm24 stereo 48k", 1, 2, 24, 48000, true},    {"ext float32 mono 88.2k", 3, 1, 32, 88200, true},
        {"pcm16 three channels 8k", 1, 3, 16, 8000, false},
    };
    TempFolder folder ("wav_accept");
    for (const auto& c : cases)
    {
        WavSpec spec;
        spec.formatTag = c.tag;
        spec.channels = c.channels;
        spec.bitsPerSample = c.bits;
        spec.sampleRate = c.rate;
        spec.extensible = c.extensible;
        spec.frames = 301;
        // Only the three-channel case sets this, so the other cases cover the layout without it.
        spec.extraChunkFirst = c.channels == 3;
        // Each case overwrites the same file, so the reader must open it afresh every time.
        const auto path = folder.path / "in.wav";
        test::writeWav (path, spec);

        double rate = 0.0;
        std::vector<float> left, right;
        ASSERT_TRUE (readWavFile (path, rate, left, right)) << c.name;
        EXPECT_EQ (rate, (double) c.rate) << c.name;
        ASSERT_EQ (left.size(), 301u) << c.name;
        ASSERT_EQ (right.size(), 301u) << c.name;
        for (int n = 0; n < 301; ++n)
        {
            ASSERT_NEAR (left[(size_t) n], expectedSample (spec, 0, n), 1.0e-7) << c.name << " frame " << n;
            // A mono file fills both outputs from channel 0. With three channels the outputs are
            // channels 0 and 1, and the third is dropped.
            const int rightChannel = c.channels == 1 ? 0 : 1;
            ASSERT_NEAR (right[(size_t) n], expectedSample (spec, rightChannel, n), 1.0e-7) << c.name << " frame " << n;
        }
    }
}

TEST (ReadWavFile, NonFiniteFloatSamplesReadAsZero)
{
    TempFolder folder ("wav_nonfinite");
    WavSpec spec;
    spec.formatTag = 3;
    spec.bitsPerSample = 32;
    spec.frames = 4;
    // Frame 1 carries NaN on the left and infinity on the right, so one file covers both kinds of
    // non-finite value.
    spec.value = [] (int channel, int frame)
    {
        if (frame == 1)
            return channel == 0 ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
        return 0.25;
    };
    test::writeWav (folder.path / "f.wav", spec);
    double rate = 0.0;
    std::vector<float> left, right;
    ASSERT_TRUE (readWavFile (folder.path / "f.wav", rate, left, right));
    EXPECT_EQ (left[1], 0.0f);
    EXPECT_EQ (right[1], 0.0f);
    // The neighbouring frame keeps its value, so only the bad sample is replaced and not the whole
    // file. 0.25 is exact in a float, which allows the strict comparison.
    EXPECT_EQ (left[2], 0.25f);
}

TEST (ReadWavFile, ReadsWhatSoxWrites)
{
    // The shell's command -v returns non-zero when sox is not on the path; the test is then
    // skipped, not failed.
    if (std::system ("command -v sox > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox not installed";
    TempFolder folder ("wav_sox");
    struct Case
    {
        const char* args;
        double rate;
        int channels;
    };
    const Case cases[] = {{"-r 44100 -c 2 -b 24", 44100.0, 2},
                          {"-r 96000 -c 1 -b 16", 96000.0, 1},
                          {"-r 32000 -c 2 -e floating-point -b 32", 32000.0, 2}};
    for (const auto& c : cases)
    {
        const auto path = folder.path / "sox.wav";
        // With -n sox takes no input file and synth generates the signal. The single quotes keep a
        // folder name with spaces in one argument.
        const std::string command =
            std::string ("sox -q -n ") + c.args + " '" + path.string() + "' synth 0.05 sine 1000 vol 0.5";
        ASSERT_EQ (std::system (command.c_str()), 0) << command;
        double rate = 0.0;
        std::vector<float> left, right;
        ASSERT_TRUE (readWavFile (path, rate, left, right)) << c.args;
        EXPECT_EQ (rate, c.rate);
        // 0.05 s is 2205 frames at 44.1 kHz, 4800 at 96 kHz and 1600 at 32 kHz. Rounding keeps a
        // product just under the whole number from losing a frame.
        EXPECT_EQ (left.size(), (size_t) std::lround (0.05 * c.rate));
        float peak = 0.0f;
        for (float v : left)
            peak = std::max (peak, std::fabs (v));
        // The samples need not hit the crest of the sine. At 44.1 kHz a cycle has 44.1 samples, so
        // the nearest one can be as low as 0.5 * cos(pi / 44.1) = 0.4987.
        EXPECT_NEAR (peak, 0.5f, 0.01f) << c.args;
        EXPECT_EQ (left, right) << c.args; // synth writes the same sine on every channel
    }
}

// Every rejected file also makes the preparation fall back to the synthesised response.
TEST (ReadWavFile, RejectsUnsupportedOrBrokenFilesAndFallsBackToSynthesis)
{
    TempFolder folder ("wav_reject");
    // The file takes the name of variant 0, so the preparation of variant 0 below finds it in this
    // folder.
    const auto path = folder.path / kImpulseResponseFileNames[0];

    // Builds the bytes of a 2000-frame file with one property changed. Nothing is written to disk
    // until the loop below.
    auto variantOf = [] (auto change)
    {
        WavSpec spec;
        spec.frames = 2000;
        change (spec);
        return test::makeWav (spec);
    };
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back ({"8-bit PCM", variantOf ([] (WavSpec& s) { s.bitsPerSample = 8; })});
    cases.push_back ({"64-bit float", variantOf (
                                          [] (WavSpec& s)
                                          {
                                              s.formatTag = 3;
                                              s.bitsPerSample = 64;
                                          })});
    cases.push_back ({"extensible 8-bit", variantOf (
                                              [] (WavSpec& s)
                                              {
                                                  s.bitsPerSample = 8;
                                                  s.extensible = true;
                                              })});
    cases.push_back ({"no data chunk", variantOf ([] (WavSpec& s) { s.writeData = false; })});
    cases.push_back ({"data past the end", variantOf ([] (WavSpec& s) { s.truncateData = true; })});
    cases.push_back ({"rate below 8000", variantOf ([] (WavSpec& s) { s.sampleRate = 7999; })});
    cases.push_back ({"no channels", variantOf ([] (WavSpec& s) { s.channels = 0; })});
    auto small = variantOf (
        [] (WavSpec& s)
        {
            s.frames = 0;
            s.channels = 1;
        });
    // With no frames the file is just its 44-byte header; cutting it to 43 leaves it one byte
    // short.
    small.resize (43, 0);
    cases.push_back ({"43 bytes", small});
    auto notWave = variantOf ([] (WavSpec&) {});
    // Bytes 8 to 11 of a RIFF file name its form type, so the rest of the file stays well formed.
    std::memcpy (notWave.data() + 8, "AVI ", 4);
    cases.push_back ({"not WAVE", notWave});

    // The reference is built with an empty folder path. A rejected file has to lead to exactly
    // this response.
    const auto synthesised = prepareImpulseResponseFrom (0, 48000.0, {});
    for (const auto& c : cases)
    {
        test::writeBytes (path, c.bytes);
        double rate = 0.0;
        std::vector<float> left, right;
        EXPECT_FALSE (readWavFile (path, rate, left, right)) << c.name;
        // The vectors start empty, so this also shows that a rejected file leaves no partial
        // samples behind.
        EXPECT_TRUE (left.empty()) << c.name;

        const auto prepared = prepareImpulseResponseFrom (0, 48000.0, folder.path);
        EXPECT_EQ (prepared->partitionCount, synthesised->partitionCount) << c.name;
        // The head is a plain array and is compared byte by byte. That works because the synthesis
        // gives identical samples on each run.
        EXPECT_EQ (0, std::memcmp (prepared->headLeft, synthesised->headLeft, sizeof (prepared->headLeft))) << c.name;
        EXPECT_EQ (prepared->spectrumReRight, synthesised->spectrumReRight) << c.name;
    }

    // A valid file is used instead of the synthesis.
    test::writeBytes (path, variantOf ([] (WavSpec&) {}));
    // The 2000-frame file gives 7 partitions, while the 43320 synthesised samples give 169, so the
    // count alone tells which source was used.
    const auto fromFile = prepareImpulseResponseFrom (0, 48000.0, folder.path);
    EXPECT_NE (fromFile->partitionCount, synthesised->partitionCount);
}

TEST (ReadWavFile, SizeLimitIsThirtyTwoMebibytes)
{
    TempFolder folder ("wav_size");
    const auto path = folder.path / "big.wav";
    // 16-bit stereo whose data chunk fills the file to exactly 32 MiB: accepted.
    WavSpec spec;
    // A 44-byte header and 4 bytes per stereo frame give 8388597 frames, and 44 + 4 * 8388597 =
    // 33554432.
    spec.frames = (33554432 - 44) / 4;
    spec.value = [] (int, int) { return 0.0; };
    test::writeWav (path, spec);
    // Stops the test if the fixture's header ever changes size, since the limit would then no
    // longer be hit exactly.
    ASSERT_EQ (fs::file_size (path), 33554432u);
    double rate = 0.0;
    std::vector<float> left, right;
    EXPECT_TRUE (readWavFile (path, rate, left, right));
    // One byte more: rejected before reading.
    fs::resize_file (path, 33554433u);
    left.clear();
    // The extra byte sits at the end and the header is unchanged, so what differs from the
    // accepted file is its size.
    EXPECT_FALSE (readWavFile (path, rate, left, right));
    EXPECT_FALSE (readWavFile (folder.path / "missing.wav", rate, left, right));
}

TEST (ImpulseResponseFolder, CandidatesFollowTheSearchOrder)
{
    // The path is made up. The expected entries below show that candidates are listed whether or
    // not the folders exist.
    const fs::path module = "/opt/b/Deze Loops.vst3/Contents/x86_64-linux/Deze Loops.so";
    const auto candidates = impulseResponseFolderCandidates (module, "/w/one/two/three/four/five/six");
    // Two folders come from the module and six from the working folder and its ancestors. The
    // assertion also protects the indexing below.
    ASSERT_GE (candidates.size(), 8u);
    EXPECT_EQ (candidates[0], fs::path ("/opt/b/Deze Loops.vst3/Contents/Resources/ui/irs"));
    EXPECT_EQ (candidates[1], fs::path ("/opt/b/Deze Loops.vst3/Contents/x86_64-linux/ui/irs"));
    // The working folder and five ancestors, no more.
    EXPECT_EQ (candidates[2], fs::path ("/w/one/two/three/four/five/six/ui/irs"));
    // Entry 2 is the working folder itself, so its fifth ancestor, /w/one, is entry 2 + 5 = 7.
    EXPECT_EQ (candidates[7], fs::path ("/w/one/ui/irs"));
    // /w would be the sixth ancestor, so it must not turn up among the remaining entries either.
    for (size_t i = 8; i < candidates.size(); ++i)
        EXPECT_NE (candidates[i], fs::path ("/w/ui/irs"));
    EXPECT_LE (candidates.size(), 12u); // at most four developer folders follow
    ASSERT_GE (candidates.size(), 9u);
    EXPECT_EQ (candidates[8], fs::path (DEZE_BINARY_DIR) / "ui" / "irs"); // this build's generated files

    // Near the root the ancestor walk stops at the root.
    const auto shallow = impulseResponseFolderCandidates (module, "/w");
    EXPECT_EQ (shallow[2], fs::path ("/w/ui/irs"));
    EXPECT_EQ (shallow[3], fs::path ("/ui/irs"));
    // The parent of "/" is "/" again, so a walk that did not stop there would list the root a
    // second time.
    EXPECT_TRUE (shallow.size() == 4 || shallow[4] != fs::path ("/ui/irs"));
}

TEST (ImpulseResponseFolder, FirstFolderHoldingTheStudioRoomFileWins)
{
    TempFolder root ("ir_folders");
    const auto bundle = root.path / "X.vst3" / "Contents";
    const auto module = bundle / "x86_64-linux" / "X.so";
    const auto work = root.path / "work" / "sub";
    fs::create_directories (module.parent_path());
    fs::create_directories (work);
    test::writeBytes (module, {0x7f, 'E', 'L', 'F'});

    const auto bundleIrs = bundle / "Resources" / "ui" / "irs";
    const auto workIrs = root.path / "work" / "ui" / "irs"; // an ancestor of the working folder
    // A single byte is no valid WAV file. The choice depends on the file being present, not on its
    // content.
    test::writeBytes (workIrs / kImpulseResponseFileNames[0], {1});
    // The bundle folder has only the other two files: not accepted.
    test::writeBytes (bundleIrs / kImpulseResponseFileNames[1], {1});
    test::writeBytes (bundleIrs / kImpulseResponseFileNames[2], {1});

    // The bundle folder comes earlier in the list but lacks the file at index 0, so the search
    // goes on to the ancestor.
    EXPECT_EQ (firstImpulseResponseFolder (impulseResponseFolderCandidates (module, work)), workIrs);
    test::writeBytes (bundleIrs / kImpulseResponseFileNames[0], {1});
    // Now both folders qualify and the order of the candidates decides.
    EXPECT_EQ (firstImpulseResponseFolder (impulseResponseFolderCandidates (module, work)), bundleIrs);
    // A folder named like the file does not count.
    fs::remove (bundleIrs / kImpulseResponseFileNames[0]);
    // The name exists again, this time as a directory, so a plain check for existence would
    // wrongly accept the bundle folder.
    fs::create_directories (bundleIrs / kImpulseResponseFileNames[0]);
    EXPECT_EQ (firstImpulseResponseFolder (impulseResponseFolderCandidates (module, work)), workIrs);
}

// On Linux /proc/self/exe links to the running program, and canonical resolves the link so that
// two real paths are compared.
TEST (ImpulseResponseFolder, ModuleFileIsTheLoadedBinary)
{
    // Linked statically into the test executable, the code's module is the executable.
    EXPECT_EQ (loadedModuleFile(), fs::canonical ("/proc/self/exe"));
}

TEST (ImpulseResponseFolder, GeneratedFilesReadBack)
{
    const fs::path folder = fs::path (DEZE_BINARY_DIR) / "ui" / "irs";
    if (!fs::exists (folder / kImpulseResponseFileNames[0]))
        GTEST_SKIP() << "impulse responses not generated in this build (target deze_impulse_responses)";
    for (int variant = 0; variant < 3; ++variant)
    {
        double rate = 0.0;
        std::vector<float> left, right;
        ASSERT_TRUE (readWavFile (folder / kImpulseResponseFileNames[variant], rate, left, right)) << variant;
        EXPECT_EQ (rate, 48000.0);
        std::vector<float> synthLeft, synthRight;
        synthesiseImpulseResponse (variant, 48000.0, synthLeft, synthRight);
        // Equal lengths are needed before the loop below, which uses the same index for both
        // vectors.
        ASSERT_EQ (left.size(), synthLeft.size());
        // Comparing each 97th sample means 447 checks for the 43320 samples of variant 0. One
        // 24-bit step is about 1.2e-7, well inside the tolerance.
        for (size_t n = 0; n < left.size(); n += 97)
            ASSERT_NEAR (left[n], synthLeft[n], 1.0e-6f) << variant << " " << n; // 24-bit quantisation
    }
}
} // namespace
} // namespace deze
