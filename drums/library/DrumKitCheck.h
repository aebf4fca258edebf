#pragma once

#include <juce_core/juce_core.h>

namespace deze::drums
{
/** Whether a parsed kit file (or a kit object from the page) is a kit of "Deze Drums", checked
    whole before any of it is applied, so that a file that is no kit changes nothing.

    A kit is a JSON object whose "format", when present, is `format` (older kits lack it);
    that holds no key a kit file never has (another program's "product"); whose "lanes" is an
    array of at most twelve lane objects (at least one unless "format" names the kit's
    format), each with a whole "index" from 0 to 11 that no other entry has and at least one
    of a lane's own keys (a sound, a value, a switch or its steps), whose "steps",
    when present, is an array of step objects with a whole "i" (or "index") from 0 to 63;
    every number a kit keeps (tempo, bars, master and lane values, step values) is, when
    present, a finite number, and every switch a truth value or a number.

    Returns the empty text for a kit, else why it is none in words a musician reads ("the
    file holds no drum lanes"). Any thread; reads only `kit`. */
juce::String kitProblem (const juce::var& kit, const juce::String& format);
} // namespace deze::drums
