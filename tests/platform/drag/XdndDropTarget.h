/*
 * The constructor creates and maps the window before it starts the thread, so a caller can begin a
 * drag as soon as it returns. From then on loop() alone talks to the X server: it records incoming
 * events in the shared state and answers through send() where the protocol wants a reply. A test
 * reads the outcome with received(), which copies that state under the mutex. The destructor joins
 * the thread before it uses the connection again, so two threads do not use it at once.
 */
#pragma once

// A small XDND drop target, the "other application" of the drag tests: a plain Xlib
// window on its own connection and thread that answers XdndEnter/Position/Drop with
// XdndStatus/XdndFinished and reads the dropped text/uri-list through the selection.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace deze::test
{
class XdndDropTarget
{
public:
    enum class Mode
    {
        accept,
        refuse
    };

    // Gathers over the target's whole life: positions counts up, left and dropped stay true once
    // set, while offeredTypes starts afresh with each enter message.
    struct Received
    {
        std::vector<std::string> offeredTypes;
        int positions = 0;
        bool left = false, dropped = false;
        std::string uriList;
    };

    XdndDropTarget (int x, int y, int width, int height, Mode m)
        : mode (m)
    {
        d = XOpenDisplay (nullptr);
        // Without a display no thread starts, ok() returns false and the destructor has nothing to
        // undo.
        if (d == nullptr)
            return;
        auto atom = [this] (const char* n) { return XInternAtom (d, n, False); };
        aware = atom ("XdndAware");
        enter = atom ("XdndEnter");
        position = atom ("XdndPosition");
        status = atom ("XdndStatus");
        leave = atom ("XdndLeave");
        drop = atom ("XdndDrop");
        finished = atom ("XdndFinished");
        selection = atom ("XdndSelection");
        actionCopy = atom ("XdndActionCopy");
        uriList = atom ("text/uri-list");
        property = atom ("DEZE_TEST_DROP");

        XSetWindowAttributes a{};
        // Lets the window map at the given place without a window manager taking part.
        a.override_redirect = True;
        a.event_mask = StructureNotifyMask;
        window = XCreateWindow (d, DefaultRootWindow (d), x, y, (unsigned) width, (unsigned) height, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
        // Xlib takes format 32 data as an array of longs, which Atom matches on 64-bit systems
        // too; a 32-bit int would be read past its end.
        Atom version = 5;
        XChangeProperty (d, window, aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*> (&version),
                         1);
        XMapRaised (d, window);
        XEvent e;
        XWindowEvent (d, window, StructureNotifyMask, &e);
        while (e.type != MapNotify)
            XWindowEvent (d, window, StructureNotifyMask, &e);
        XSync (d, False);
        thread = std::thread ([this] { loop(); });
    }

    ~XdndDropTarget()
    {
        // The loop looks at this flag between events and after a poll of at most 20 ms, so the
        // join ends soon even when no event arrives.
        running = false;
        if (thread.joinable())
            thread.join();
        if (d != nullptr)
        {
            XDestroyWindow (d, window);
            XCloseDisplay (d);
        }
    }

    bool ok() const { return d != nullptr; }

    Received received()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return state;
    }

private:
    // l[3] stays zero. In a status message l[2] and l[3] then describe an empty rectangle, so the
    // source goes on sending positions as the pointer moves.
    void send (::Window to, Atom type, long l1, long l2, long l4)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = to;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = (long) window;
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[4] = l4;
        XSendEvent (d, to, False, NoEventMask, &e);
        XFlush (d);
    }

    void loop()
    {
        ::Window source = 0;
        while (running)
        {
            // Xlib may already have read events into its own queue, which poll on the socket would
            // not notice, so the queue is asked first.
            if (XPending (d) == 0)
            {
                pollfd p{ConnectionNumber (d), POLLIN, 0};
                ::poll (&p, 1, 20);
                continue;
            }
            XEvent e;
            XNextEvent (d, &e);
            // Taken after the wait, so received() is not held up while idle and sees each event's
            // changes whole.
            std::lock_guard<std::mutex> lock (mutex);
            if (e.type == ClientMessage && e.xclient.message_type == enter)
            {
                source = (::Window) e.xclient.data.l[0];
                state.offeredTypes.clear();
                // The enter message has room for three type atoms, in l[2] to l[4]; zero marks an
                // unused slot.
                for (int i = 2; i < 5; ++i)
                    if (e.xclient.data.l[i] != 0)
                        if (char* n = XGetAtomName (d, (Atom) e.xclient.data.l[i]))
                        {
                            state.offeredTypes.push_back (n);
                            XFree (n);
                        }
            }
            else if (e.type == ClientMessage && e.xclient.message_type == position)
            {
                ++state.positions;
                const bool yes = mode == Mode::accept;
                send (source, status, yes ? 1 : 0, 0, yes ? (long) actionCopy : 0);
            }
            else if (e.type == ClientMessage && e.xclient.message_type == leave)
                state.left = true;
            else if (e.type == ClientMessage && e.xclient.message_type == drop)
            {
                state.dropped = true;
                // An accepted drop finishes in two steps: the data is requested here with the
                // drop's own timestamp, and XdndFinished waits for the SelectionNotify branch. A
                // refused drop has nothing to fetch and is finished at once.
                if (mode == Mode::accept)
                    XConvertSelection (d, selection, uriList, property, window, (Time) e.xclient.data.l[2]);
                else
                    send (source, finished, 0, 0, 0);
                XFlush (d);
            }
            else if (e.type == SelectionNotify && e.xselection.property != 0)
            {
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* bytes = nullptr;
                // The length counts 4-byte units, so 1 << 20 allows 4 MiB. True deletes the
                // property once it has been read to its end.
                if (XGetWindowProperty (d, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                                        &after, &bytes) == Success &&
                    bytes != nullptr)
                {
                    state.uriList.assign (reinterpret_cast<char*> (bytes), count);
                    XFree (bytes);
                }
                send (source, finished, 1, (long) actionCopy, 0);
            }
        }
    }

    Mode mode;
    Display* d = nullptr;
    ::Window window = 0;
    Atom aware{}, enter{}, position{}, status{}, leave{}, drop{}, finished{}, selection{}, actionCopy{}, uriList{},
        property{};
    std::atomic<bool> running{true};
    std::thread thread;
    std::mutex mutex;
    Received state;
};
} // namespace deze::test
