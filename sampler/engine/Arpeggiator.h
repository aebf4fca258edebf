#pragma once

#include <cstdint>

namespace deze::sampler
{
/** The arpeggiator's held-note list, pattern builder and step choice. The clock (division,
    swing, gate, host sync) and the voice starts belong to the audio callback; it owns one
    `ArpState` and calls these on the audio thread (the panic resets it from the message
    thread under the processor's engine spin lock). No allocation, no lock. */

/** Beats of one arpeggiator step for "arpDivision": 0 quarter (1), 1 eighth (1/2), 2 dotted
    eighth (3/4), 3 eighth triplet (1/3), 4 sixteenth (1/4), 5 dotted sixteenth (3/8),
    6 sixteenth triplet (1/6), 7 thirty-second (1/8), 8 thirty-second triplet (1/12); any
    other value 1/4. */
double arpDivisionToBeats (int division) noexcept;

/** Arpeggiator modes ("arpMode"); values above 5 behave as random. */
enum ArpMode : int
{
    arpUp = 0,
    arpDown = 1,
    arpUpDown = 2,
    arpAsPlayed = 3,
    arpRandom = 4,
    arpChord = 5
};

/** Longest pattern: 16 held notes over 4 octaves. */
constexpr int maxArpSteps = 64;
constexpr int maxHeldArpNotes = 16;
/** Chord mode plays at most this many of the held notes per step, live and in an export. */
constexpr int maxArpChordNotes = 8;

/** Start values are those of a new processor (random seed 0x12345678). */
struct ArpState
{
    std::int32_t heldCount = 0;
    std::int32_t heldNotes[maxHeldArpNotes] = {};     ///< MIDI notes in the order pressed
    float heldVelocities[maxHeldArpNotes] = {};       ///< parallel to heldNotes
    bool keyDown[128] = {};                           ///< key physically held (after quantising)
    std::int32_t stepCounter = 0;                     ///< running step of up, down, as played, up-down
    std::int32_t upDownDirection = 1;                 ///< +1 or -1
    std::int32_t gateSamples = 0;                     ///< length of the current step's note (clock's)
    std::int32_t soundingCount = 0;                   ///< notes started by the arpeggiator ...
    std::int32_t soundingNotes[maxHeldArpNotes] = {}; ///< ... to stop at the next step
    double clockBeats = 0.0;                          ///< running beat position of the clock
    double lastHostPpq = -1.0;                        ///< host position of the previous block, -1 none
    std::int32_t cachedDivision = -1;
    std::int64_t lastStepIndex = -1;
    std::uint32_t randomSeed = 0x12345678u;

    /** Running reset (all notes off, panic, a reset request): empties the held list and the
        key flags, restarts the step counter, the up-down direction and the clock. The held
        values, gateSamples, soundingNotes' values and the random seed stay. */
    void reset() noexcept;

    /** A key press (note already scale-quantised): clamps it to 0..127; with latch on and no
        key down, the list is emptied first (a new chord replaces the latched one); sets the
        key flag; a note already held only takes the new velocity; otherwise it is appended
        while fewer than 16 are held (a 17th is ignored, its key flag still set). */
    void addHeldNote (int note, float velocity, bool latch) noexcept;

    /** A key release: clears the key flag and, unless latched, removes the note from the list,
        keeping the press order of the others. */
    void releaseHeldNote (int note, bool latch) noexcept;

    /** Fills notesOut/velocitiesOut with the held notes (sorted ascending when sorted, else in
        press order) repeated over clamp(octaves, 1, 4) octaves, each 12 semitones higher and
        clamped to 0..127; returns the number of steps (0 when nothing is held, at most 64). */
    int buildPattern (int octaves, bool sorted, int notesOut[maxArpSteps],
                      float velocitiesOut[maxArpSteps]) const noexcept;

    /** The pattern index to play next in a pattern of stepCount entries, advancing the step
        counter (or the random seed) per mode: up, down, up-down (ends not repeated), as played,
        random (xorshift). Chord mode (5) returns -1: every held note plays at once. Returns 0
        for an empty pattern without advancing. */
    int nextStepIndex (int mode, int stepCount) noexcept;
};
} // namespace deze::sampler
