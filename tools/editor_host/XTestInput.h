// Real pointer and key events for the editor-host tools, through the X server's XTEST
// extension: the web view gets them exactly as it gets a person's, so a browser test can play
// presses, drags and typing in the plug-in's own window. Positions are in the editor's own
// coordinates; the tool turns them into the screen's.
//
// Message thread only (the tools run their commands there).

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace deze::editorhost
{
class XTestInput
{
public:
    XTestInput()
        : display (XOpenDisplay (nullptr))
    {
        int event = 0, error = 0, major = 0, minor = 0;
        if (display != nullptr && !XTestQueryExtension (display, &event, &error, &major, &minor))
        {
            XCloseDisplay (display);
            display = nullptr;
        }
    }

    ~XTestInput()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    /** Answers the input commands ("pointer X Y", "down", "up", "keys A+B", "type TEXT");
        an empty answer for any other command. `editor` gives the screen position. */
    juce::String run (const juce::String& command, juce::Component* editor)
    {
        const bool ours = command.startsWith ("pointer ") || command == "down" || command == "up" ||
                          command.startsWith ("keys ") || command.startsWith ("type ");
        if (!ours)
            return {};
        if (display == nullptr)
            return "failed: no XTEST on this display";
        if (command.startsWith ("pointer "))
        {
            if (editor == nullptr)
                return "failed: no editor";
            const auto xy = juce::StringArray::fromTokens (command.fromFirstOccurrenceOf (" ", false, false), " ", "");
            const auto at = editor->localPointToGlobal (juce::Point<int> (xy[0].getIntValue(), xy[1].getIntValue()));
            XTestFakeMotionEvent (display, -1, at.x, at.y, CurrentTime);
        }
        else if (command == "down" || command == "up")
            XTestFakeButtonEvent (display, 1, command == "down", CurrentTime);
        else if (command.startsWith ("keys "))
        {
            // A chord such as "Control_L+a": pressed in order, released in reverse.
            const auto names = juce::StringArray::fromTokens (command.substring (5).trim(), "+", "");
            juce::Array<KeyCode> codes;
            for (const auto& name : names)
            {
                const auto code = XKeysymToKeycode (display, XStringToKeysym (name.toRawUTF8()));
                if (code == 0)
                    return "failed: no key " + name;
                codes.add (code);
            }
            for (auto code : codes)
                XTestFakeKeyEvent (display, code, True, CurrentTime);
            for (int i = codes.size(); --i >= 0;)
                XTestFakeKeyEvent (display, codes[i], False, CurrentTime);
        }
        else
        {
            for (auto c : command.substring (5))
                if (!typeCharacter ((KeySym) c))
                    return "failed: cannot type " + juce::String::charToString (c);
        }
        XSync (display, False);
        return "ok";
    }

private:
    // Latin-1 characters have the same number as their key symbol; Shift is held for those
    // the key gives only shifted.
    bool typeCharacter (KeySym symbol)
    {
        const auto code = XKeysymToKeycode (display, symbol);
        if (code == 0)
            return false;
        const bool shifted = XkbKeycodeToKeysym (display, code, 0, 0) != symbol;
        const auto shift = XKeysymToKeycode (display, XK_Shift_L);
        if (shifted)
            XTestFakeKeyEvent (display, shift, True, CurrentTime);
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);
        if (shifted)
            XTestFakeKeyEvent (display, shift, False, CurrentTime);
        XSync (display, False);
        return true;
    }

    Display* display = nullptr;

    JUCE_DECLARE_NON_COPYABLE (XTestInput)
};
} // namespace deze::editorhost
