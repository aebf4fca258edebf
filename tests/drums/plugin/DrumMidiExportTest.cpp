// The pattern's MIDI file: written by the processor, read back by JUCE's MIDI file reader
// (and once by Debian's python3-mido), its bytes and notes compared with what the pattern
// holds.

#include "tests/drums/plugin/DrumScenes.h"
#include "tests/drums/plugin/DrumTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using namespace deze::drums;
using deze::drums::test::setMasterParameter;

namespace
{
// One note event as read back from the file, with its time in ticks from the start of the track.
// The fields are compared as integers, so an expected list has to match on the exact tick and
// velocity, with no tolerance.
struct Note
{
    int tick;
    bool on;
    int note;
    int velocity;
    bool operator== (const Note& o) const
    {
        return tick == o.tick && on == o.on && note == o.note && velocity == o.velocity;
    }
};

// GoogleTest finds this operator beside the type, so a failed list comparison prints events such
// as "on 36 v108 @0" instead of raw bytes.
std::ostream& operator<< (std::ostream& out, const Note& n)
{
    return out << (n.on ? "on " : "off ") << n.note << " v" << n.velocity << " @" << n.tick;
}

// Each test sets steps on the processor, writes the pattern to the scratch path and checks what
// comes back. The file member is initialised from scratch, so it must stay declared after it.
struct DrumMidiExportTest : deze::test::drums::DrumProcessorFixture
{
    DezeKitsAudioProcessor processor;
    juce::TemporaryFile scratch{".mid"};
    juce::File file = scratch.getFile();

    // The baseline behind the expected ticks is one bar with no swing at 120 BPM. A quarter has
    // 960 ticks, so a step lasts 240 and an unaltered note sounds for 204. Each lane gets its own
    // note from 36 up, so a note number tells which lane wrote it.
    void SetUp() override
    {
        processor.prepareToPlay (48000.0, 512);
        processor.bpm = 120.0;
        processor.patternBars = 1;
        setMasterParameter (processor, paramSwing, 0.0f);
        for (int lane = 0; lane < numLanes; ++lane)
            processor.lanes[(size_t) lane].triggerMidiNote = 36 + lane;
    }

    // A lane without a sound is left out of the file, so a test must call this before the lane's
    // steps can appear.
    void loadLane (int lane) { test::putClick (processor, lane, 48000.0); }

    DrumStep& step (int lane, int index) { return processor.lanes[(size_t) lane].steps[(size_t) index]; }

    // The default velocity 0.85 comes out as MIDI 108, since 0.85 * 127 = 107.95.
    void activate (int lane, int index, float velocity = 0.85f)
    {
        step (lane, index).active = true;
        step (lane, index).velocity = velocity;
    }

    // The checks here are EXPECT because ASSERT cannot be used in a function that returns a value.
    // After a failure the caller still gets a MidiFile, possibly without tracks.
    juce::MidiFile exportAndRead()
    {
        EXPECT_TRUE (processor.writeMidiPattern (file));
        juce::MidiFile midi;
        juce::FileInputStream in (file);
        EXPECT_TRUE (in.openedOk() && midi.readFrom (in));
        return midi;
    }

    // Notes of the one track, in file order, read back by JUCE's reader.
    std::vector<Note> exportNotes()
    {
        const auto midi = exportAndRead();
        std::vector<Note> notes;
        // Without this return, getTrack (0) would give a null pointer for a file with no tracks,
        // and the dereference below would crash the test run.
        if (midi.getNumTracks() != 1)
        {
            ADD_FAILURE() << "tracks: " << midi.getNumTracks();
            return notes;
        }
        const auto& track = *midi.getTrack (0);
        for (int i = 0; i < track.getNumEvents(); ++i)
        {
            // Timestamps stay in ticks because the file is never converted to seconds, so the cast
            // to int loses nothing.
            const auto& m = track.getEventPointer (i)->message;
            if (m.isNoteOnOrOff())
                notes.push_back ({(int) m.getTimeStamp(), m.isNoteOn(), m.getNoteNumber(), m.getVelocity()});
        }
        return notes;
    }

    std::vector<int> noteOnTicks()
    {
        std::vector<int> ticks;
        for (const auto& n : exportNotes())
            if (n.on)
                ticks.push_back (n.tick);
        return ticks;
    }
};
} // namespace

TEST_F (DrumMidiExportTest, OneBarOfTwoKicksIsTheExactTrack)
{
    loadLane (0);
    activate (0, 0);
    activate (0, 4);
    ASSERT_TRUE (processor.writeMidiPattern (file));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    // The header gives 0x03C0 = 960 ticks per quarter, and the track holds 30 bytes. Tempo 07 A1
    // 20 is 500000 microseconds per quarter, or 120 BPM. Delta 81 4C is 1 * 128 + 76 = 204, the
    // note's length, and 85 74 is 5 * 128 + 116 = 756, which brings the second kick to 204 + 756 =
    // 960.
    const std::vector<unsigned char> expected = {
        'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    1,    0,    1,    0x03, 0xC0, 'M',  'T',  'r',  'k',
        0,    0,    0,    30,   0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 0x24, 0x6C, 0x81, 0x4C, 0x80,
        0x24, 0x00, 0x85, 0x74, 0x90, 0x24, 0x6C, 0x81, 0x4C, 0x80, 0x24, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    EXPECT_EQ (std::vector<unsigned char> (data, data + bytes.getSize()), expected);

    // Debian's mido reads the same notes from it.
    juce::ChildProcess mido;
    // Mido's track messages carry delta times, so the script adds them up to absolute ticks.
    // Missing attributes print as empty strings, hence the double space after set_tempo and the
    // two trailing spaces after end_of_track in the expected text.
    const juce::String script = "import mido,sys\n"
                                "f=mido.MidiFile(sys.argv[1])\n"
                                "t=0\n"
                                "for m in f.tracks[0]:\n"
                                "  t+=m.time\n"
                                "  print(t,m.type,getattr(m,'note',''),getattr(m,'velocity',getattr(m,'tempo','')))\n";
    ASSERT_TRUE (mido.start (juce::StringArray{"/usr/bin/python3", "-c", script, file.getFullPathName()}))
        << "/usr/bin/python3 with python3-mido is needed (scripts/setup.sh installs it)";
    // Reading runs until the child closes its output, so the exit code is asked for only
    // afterwards.
    const auto output = mido.readAllProcessOutput();
    EXPECT_EQ (mido.getExitCode(), 0u) << output;
    EXPECT_EQ (output, "0 set_tempo  500000\n0 note_on 36 108\n204 note_off 36 0\n960 note_on 36 108\n"
                       "1164 note_off 36 0\n1164 end_of_track  \n");
}

TEST_F (DrumMidiExportTest, TempoIsHeldTo40To260Bpm)
{
    // 300 BPM is written as 260 and 20 as 40. The file stores whole microseconds per quarter, so
    // 60 / 260 s becomes 230769 microseconds, exactly the 0.230769 expected here.
    const std::pair<double, double> cases[] = {{300.0, 0.230769}, {20.0, 1.5}, {240.0, 0.25}, {120.0, 0.5}};
    for (const auto& [tempo, secondsPerQuarter] : cases)
    {
        processor.bpm = tempo;
        const auto midi = exportAndRead();
        juce::MidiMessageSequence tempos;
        midi.findAllTempoEvents (tempos);
        ASSERT_EQ (tempos.getNumEvents(), 1) << tempo;
        EXPECT_NEAR (tempos.getEventPointer (0)->message.getTempoSecondsPerQuarterNote(), secondsPerQuarter, 1e-9)
            << tempo;
    }
}

TEST_F (DrumMidiExportTest, StepTimingSwingRatchetsNudgeAndBars)
{
    loadLane (0);
    struct Case
    {
        const char* name;
        std::function<void()> setUp;
        std::vector<int> ons, offs;
    };
    auto clearSteps = [this] { processor.clearAllSteps(); };
    const Case cases[] = {
        {"bars 8 reads 64 steps",
         [&]
         {
             activate (0, 0), activate (0, 16), activate (0, 63);
             processor.patternBars = 8;
         },
         {0, 3840, 15120},
         {204, 4044, 15324}},
        {"bars 0 reads 16",
         [&]
         {
             activate (0, 0), activate (0, 16), activate (0, 63);
             processor.patternBars = 0;
         },
         {0},
         {204}},
        {"global swing 0.5 on odd steps",
         [&]
         {
             activate (0, 1);
             setMasterParameter (processor, paramSwing, 0.5f);
         },
         {240 + 79},
         {240 + 79 + 204}},
        {"lane swing over the global",
         [&]
         {
             // The lane's 0 wins over the global 0.5, so step 1 stays at 240. The -1 set before
             // each case lets the global swing through, as the case above shows.
             activate (0, 1);
             setMasterParameter (processor, paramSwing, 0.5f);
             processor.lanes[0].laneSwing = 0.0f;
         },
         {240},
         {444}},
        {"ratchet 3",
         [&]
         {
             // Three hits share the 240 ticks of the step, 80 apart, and each note shrinks in
             // proportion to 68 ticks.
             activate (0, 0);
             step (0, 0).ratchet = 3;
         },
         {0, 80, 160},
         {68, 148, 228}},
        {"nudge before the start",
         [&]
         {
             // A quarter step early would be tick -60. The start is held at 0 and the note keeps
             // its full 204 ticks.
             activate (0, 0);
             step (0, 0).nudge = -0.25f;
         },
         {0},
         {204}},
        {"step count 12 over two bars",
         [&]
         {
             // Positions 16 and 28 both play step 20: each leaves 4 when divided by 12, and the
             // second bar's steps begin at 16. Position 20 leaves 8 and so does not play it.
             activate (0, 20);
             processor.lanes[0].stepCount = 12;
             processor.patternBars = 2;
         },
         {16 * 240, 28 * 240},
         {16 * 240 + 204, 28 * 240 + 204}},
    };
    // All cases share one processor, so the settings they change are put back before setUp runs.
    // Otherwise the swing of one case would shift the ticks of the next.
    for (const auto& c : cases)
    {
        clearSteps();
        processor.patternBars = 1;
        processor.lanes[0].stepCount = 16;
        processor.lanes[0].laneSwing = -1.0f;
        setMasterParameter (processor, paramSwing, 0.0f);
        c.setUp();
        std::vector<int> ons, offs;
        for (const auto& n : exportNotes())
            (n.on ? ons : offs).push_back (n.tick);
        EXPECT_EQ (ons, c.ons) << c.name;
        EXPECT_EQ (offs, c.offs) << c.name;
    }
}

TEST_F (DrumMidiExportTest, VelocitiesAndWhichLanesAreWritten)
{
    for (int lane : {0, 1, 2, 3})
        loadLane (lane);
    activate (0, 0, 0.01f);
    activate (1, 0, 1.0f);
    activate (2, 0); // muted
    activate (3, 0, 0.5f);
    activate (5, 0); // unloaded
    processor.lanes[2].mute = true;
    processor.lanes[3].solo = true; // soloing silences nothing in the file

    const auto notes = exportNotes();
    std::vector<Note> ons;
    for (const auto& n : notes)
        if (n.on)
            ons.push_back (n);
    // Velocity 0.01 would round to 1 but is raised to 8, and 0.5 gives 63.5, rounded up to 64.
    // Notes 38 and 41 are absent because their lanes are muted and unloaded.
    EXPECT_EQ (ons, (std::vector<Note>{{0, true, 36, 8}, {0, true, 37, 127}, {0, true, 39, 64}}));

    // Nothing playable at all: a valid file with the tempo and the end of track.
    for (int lane : {0, 1, 3})
        processor.lanes[(size_t) lane].mute = true;
    EXPECT_TRUE (exportNotes().empty());
    // File header, track header, tempo event and end of track, 33 bytes in all.
    EXPECT_EQ (file.getSize(), 14 + 8 + 7 + 4);
}

TEST_F (DrumMidiExportTest, OverlappingHitsOfOneNoteGetTheExtraNoteOff)
{
    loadLane (0);
    loadLane (1);
    processor.lanes[1].triggerMidiNote = 36;
    activate (0, 0);
    activate (1, 0);
    step (1, 0).nudge = 0.25f; // starts 60 ticks in, while lane 0's note sounds until 204

    // The second hit cuts the first with a note-off at tick 60, placed before its own note-on.
    // Both regular note-offs still follow, at 204 and at 60 + 204 = 264.
    EXPECT_EQ (
        exportNotes(),
        (std::vector<Note>{
            {0, true, 36, 108}, {60, false, 36, 0}, {60, true, 36, 108}, {204, false, 36, 0}, {264, false, 36, 0}}));
}

TEST_F (DrumMidiExportTest, ALinkAtTheTargetIsReplacedNotFollowed)
{
    juce::TemporaryFile victimHolder (".txt");
    const auto victim = victimHolder.getFile();
    ASSERT_TRUE (victim.replaceWithText ("keep me"));
    // symlink fails if the name already exists, so the path is freed first.
    file.deleteFile();
    ASSERT_EQ (::symlink (victim.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);

    EXPECT_TRUE (processor.writeMidiPattern (file));
    EXPECT_EQ (victim.loadFileAsString(), "keep me");
    EXPECT_FALSE (file.isSymbolicLink());
    struct stat info
    {
    };
    // lstat describes the entry itself, where stat would follow a link to the victim.
    ASSERT_EQ (::lstat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISREG (info.st_mode));
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    // A target whose folder cannot be made is a failure.
    EXPECT_FALSE (processor.writeMidiPattern (victim.getChildFile ("sub/p.mid")));
}
