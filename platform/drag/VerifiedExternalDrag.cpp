#include "platform/drag/VerifiedExternalDrag.h"

#include "platform/window/X11Connection.h"
#include "suite/log/DiagnosticLog.h"

#include <algorithm>
#include <vector>

namespace VerifiedExternalDrag
{
namespace
{
using deze::platform::X11Connection;

constexpr long xdndVersion = 5;

struct Atoms
{
    explicit Atoms (Display* d)
    {
        auto atom = [d] (const char* name) { return XInternAtom (d, name, 0); };
        aware = atom ("XdndAware");
        enter = atom ("XdndEnter");
        position = atom ("XdndPosition");
        status = atom ("XdndStatus");
        leave = atom ("XdndLeave");
        drop = atom ("XdndDrop");
        finished = atom ("XdndFinished");
        selection = atom ("XdndSelection");
        actionCopy = atom ("XdndActionCopy");
        targets = atom ("TARGETS");
        uriList = atom (uriListType);
        timestamp = atom ("_DEZE_DRAG_TIMESTAMP");
    }

    Atom aware, enter, position, status, leave, drop, finished, selection, actionCopy, targets, uriList, timestamp;
};

struct Pointer
{
    int x = 0, y = 0;
    unsigned int mask = 0;
    ::Window target = 0;         // the first XdndAware window from the top down
    long version = 0;            // the protocol version both sides speak
    std::vector<::Window> chain; // the windows under the pointer, top-level first
};

// The XDND version a window announces, or 0 when it takes no drops.
long awareVersion (Display* d, const Atoms& atoms, ::Window w)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    long version = 0;
    if (XGetWindowProperty (d, w, atoms.aware, 0, 1, 0, XA_ATOM, &type, &format, &count, &after, &value) == Success &&
        value != nullptr)
    {
        if (type == XA_ATOM && format == 32 && count == 1)
            version = static_cast<long> (*reinterpret_cast<Atom*> (value));
        XFree (value);
    }
    return version;
}

Pointer queryPointer (Display* d, const Atoms& atoms, ::Window root)
{
    Pointer p;
    ::Window w = root;
    for (int depth = 0; depth < 64; ++depth)
    {
        ::Window r = 0, child = 0;
        int wx = 0, wy = 0, rx = 0, ry = 0;
        unsigned int mask = 0;
        if (!XQueryPointer (d, w, &r, &child, &rx, &ry, &wx, &wy, &mask))
            break;
        if (depth == 0)
        {
            p.x = rx;
            p.y = ry;
            p.mask = mask;
        }
        if (child == 0)
            break;
        p.chain.push_back (child);
        if (p.target == 0)
            if (const auto v = awareVersion (d, atoms, child); v >= 3)
            {
                p.target = child;
                p.version = std::min (v, xdndVersion);
            }
        w = child;
    }
    return p;
}

void sendClientMessage (Display* d, ::Window to, Atom type, long l0, long l1, long l2 = 0, long l3 = 0, long l4 = 0)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = d;
    e.xclient.window = to;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent (d, to, 0, NoEventMask, &e);
    XFlush (d);
}

bool escapeDown (Display* d, KeyCode escape)
{
    char keys[32] = {};
    XQueryKeymap (d, keys);
    return escape != 0 && (keys[escape / 8] & (1 << (escape % 8))) != 0;
}

void pumpMessages (int ms)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread())
        mm->runDispatchLoopUntil (ms);
    else
        juce::Thread::sleep (ms);
}

class XdndSource
{
public:
    XdndSource (Display* display, const FileDataObject& dataObject, ::Window plugin, const DragOptions& o)
        : d (display)
        , atoms (display)
        , data (dataObject)
        , pluginWindow (plugin)
        , options (o)
    {
        root = DefaultRootWindow (d);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = 1;
        attributes.event_mask = PropertyChangeMask;
        source = XCreateWindow (d, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                CWOverrideRedirect | CWEventMask, &attributes);
        time = serverTime();
        XSetSelectionOwner (d, atoms.selection, source, time);
        escapeKey = XKeysymToKeycode (d, XK_Escape);
    }

    ~XdndSource()
    {
        XDestroyWindow (d, source); // gives up the selection with it
        XFlush (d);
    }

    DragOutcome run()
    {
        DragOutcome outcome;
        Pointer p;
        for (;;)
        {
            handleEvents();
            p = queryPointer (d, atoms, root);

            if (escapeDown (d, escapeKey))
            {
                leaveTarget();
                outcome.result = DragResult::cancel;
                return outcome;
            }
            if ((p.mask & (Button1Mask | Button3Mask)) == 0)
                break;

            if (p.target != target)
            {
                leaveTarget();
                if (p.target != 0)
                    enterTarget (p.target, p.version);
            }
            if (target != 0 && !awaitingStatus && (p.x != sentX || p.y != sentY || !positionSent))
                sendPosition (p.x, p.y);

            pumpMessages (options.pollIntervalMs);
        }

        ReleaseContext context;
        context.cursor = {p.x, p.y};
        if (pluginWindow != 0)
        {
            context.pluginWindow = windowRect (pluginWindow);
            context.cursorOverPluginWindow = std::find (p.chain.begin(), p.chain.end(), pluginWindow) != p.chain.end();
        }
        const auto verdict = options.releaseTest ? options.releaseTest (context) : defaultReleaseTest (context);
        if (verdict.insidePlugin || verdict.positionKnown)
            recordLastDrop (verdict);
        if (verdict.insidePlugin)
        {
            leaveTarget();
            outcome.result = DragResult::cancel;
            return outcome;
        }

        // The target under the release may not have answered the last position yet.
        if (target != 0 && (p.target != target || !positionSent || p.x != sentX || p.y != sentY))
        {
            if (p.target != target)
            {
                leaveTarget();
                if (p.target != 0)
                    enterTarget (p.target, p.version);
            }
            if (target != 0 && !awaitingStatus)
                sendPosition (p.x, p.y);
        }
        if (target == 0)
        {
            outcome.result = DragResult::refused;
            return outcome;
        }
        waitFor ([this] { return !awaitingStatus; }, 500);
        if (awaitingStatus || !accepted)
        {
            leaveTarget();
            outcome.result = DragResult::refused;
            return outcome;
        }

        sendClientMessage (d, target, atoms.drop, (long) source, 0, (long) time);
        if (!waitFor ([this] { return finished; }, options.finishTimeoutMs))
        {
            outcome.result = DragResult::noResponse;
            return outcome;
        }
        outcome.result = DragResult::drop;
        outcome.effectCopy = finishedAccepted && finishedAction != 0;
        outcome.dropped = outcome.effectCopy;
        return outcome;
    }

private:
    Time serverTime()
    {
        XChangeProperty (d, source, atoms.timestamp, XA_STRING, 8, PropModeReplace, nullptr, 0);
        XEvent e;
        XWindowEvent (d, source, PropertyChangeMask, &e);
        return e.xproperty.time;
    }

    std::optional<juce::Rectangle<int>> windowRect (::Window w)
    {
        XWindowAttributes a{};
        int x = 0, y = 0;
        ::Window child = 0;
        if (XGetWindowAttributes (d, w, &a) == 0 || !XTranslateCoordinates (d, w, a.root, 0, 0, &x, &y, &child))
            return std::nullopt;
        return juce::Rectangle<int> (x, y, a.width, a.height);
    }

    void enterTarget (::Window w, long version)
    {
        target = w;
        targetVersion = version;
        awaitingStatus = accepted = positionSent = finished = false;
        sendClientMessage (d, target, atoms.enter, (long) source, version << 24, (long) atoms.uriList);
    }

    void leaveTarget()
    {
        if (target != 0)
            sendClientMessage (d, target, atoms.leave, (long) source, 0);
        target = 0;
        awaitingStatus = accepted = positionSent = false;
    }

    void sendPosition (int x, int y)
    {
        sendClientMessage (d, target, atoms.position, (long) source, 0, ((long) x << 16) | (y & 0xffff), (long) time,
                           (long) atoms.actionCopy);
        sentX = x;
        sentY = y;
        positionSent = awaitingStatus = true;
    }

    template <typename Condition> bool waitFor (Condition done, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (uint32_t) timeoutMs;
        for (;;)
        {
            handleEvents();
            if (done())
                return true;
            if ((int32_t) (juce::Time::getMillisecondCounter() - end) >= 0)
                return false;
            pumpMessages (options.pollIntervalMs);
        }
    }

    void handleEvents()
    {
        while (XPending (d) > 0)
        {
            XEvent e;
            XNextEvent (d, &e);
            if (e.type == SelectionRequest)
                serveSelection (e.xselectionrequest);
            else if (e.type == ClientMessage && e.xclient.window == source && target != 0 &&
                     (::Window) e.xclient.data.l[0] == target)
            {
                if (e.xclient.message_type == atoms.status)
                {
                    awaitingStatus = false;
                    accepted = (e.xclient.data.l[1] & 1) != 0 && (targetVersion < 2 || (Atom) e.xclient.data.l[4] != 0);
                }
                else if (e.xclient.message_type == atoms.finished)
                {
                    finished = true;
                    finishedAccepted = targetVersion < 5 || (e.xclient.data.l[1] & 1) != 0;
                    finishedAction = targetVersion < 5 ? atoms.actionCopy : (Atom) e.xclient.data.l[2];
                }
            }
        }
    }

    void serveSelection (const XSelectionRequestEvent& request)
    {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = d;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = 0;

        const Atom property = request.property != 0 ? request.property : request.target;
        if (request.selection == atoms.selection && request.owner == source)
        {
            if (request.target == atoms.targets)
            {
                Atom list[] = {atoms.targets, atoms.uriList};
                XChangeProperty (d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                 reinterpret_cast<unsigned char*> (list), 2);
                reply.xselection.property = property;
            }
            else if (char* name = XGetAtomName (d, request.target))
            {
                const auto bytes = data.getData (juce::String::fromUTF8 (name));
                XFree (name);
                if (bytes.has_value())
                {
                    XChangeProperty (d, request.requestor, property, request.target, 8, PropModeReplace,
                                     static_cast<const unsigned char*> (bytes->getData()), (int) bytes->getSize());
                    reply.xselection.property = property;
                }
            }
        }
        XSendEvent (d, request.requestor, 0, NoEventMask, &reply);
        XFlush (d);
    }

    Display* d;
    Atoms atoms;
    const FileDataObject& data;
    ::Window pluginWindow;
    const DragOptions& options;
    ::Window root = 0, source = 0;
    Time time = 0;
    KeyCode escapeKey = 0;

    ::Window target = 0;
    long targetVersion = 0;
    bool awaitingStatus = false, accepted = false, positionSent = false;
    int sentX = 0, sentY = 0;
    bool finished = false, finishedAccepted = false;
    Atom finishedAction = 0;
};

const char* resultName (DragResult r)
{
    switch (r)
    {
        case DragResult::drop:
            return "drop";
        case DragResult::cancel:
            return "cancel";
        case DragResult::refused:
            return "refused";
        case DragResult::noResponse:
            return "noResponse";
        case DragResult::error:
            break;
    }
    return "error";
}
} // namespace

juce::String describeDrag (const DragOutcome& outcome)
{
    return juce::String ("XDND drag finished on GUI thread: result=") + resultName (outcome.result) +
           " effect=" + (outcome.effectCopy ? "copy" : "none") +
           " actuallyDropped=" + (outcome.dropped ? "true" : "false");
}

bool performVerifiedExternalFileDrag (const juce::StringArray& paths, juce::Component* sourceComponent,
                                      std::function<void (bool)> onFinished, const DragOptions& options)
{
    const FileDataObject data (buildUriList (paths));
    if (data.getUriList().isEmpty())
        return false;

    ::Window pluginWindow = 0;
    if (sourceComponent != nullptr)
        if (auto* handle = sourceComponent->getWindowHandle())
            pluginWindow = (::Window) reinterpret_cast<uintptr_t> (handle);

    clearLastDrop();

    DragOutcome outcome;
    if (auto* d = X11Connection::shared().display())
    {
        X11Connection::ErrorTrap trap (d);
        XdndSource dragSource (d, data, pluginWindow, options);
        outcome = dragSource.run();
    }

    deze::appendDiagnosticLog (describeDrag (outcome));

    if (onFinished)
        onFinished (outcome.dropped);
    return true;
}
} // namespace VerifiedExternalDrag
