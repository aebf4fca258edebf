#pragma once

#include "platform/bridge/EventStream.h"
#include "platform/bridge/NativeDispatcher.h"

#include <memory>

namespace deze::platform
{
/** The page side of one editor without the browser: a local HTTP server on 127.0.0.1 that
    serves the resource provider, the bridge script, native calls and events under a root
    whose path carries a random secret made for this bridge alone.

    Endpoints, all under the root (http://127.0.0.1:<port>/<secret>/):
    - GET  <path>                        the resource provider's answer for "/<path>"; HTML
                                         answers get the bridge script injected
    - GET  __bridge__/bridge.js          the bridge script
    - POST __bridge__/call/<name>        a native call: body a JSON array, reply its JSON value
    - POST __bridge__/event              an event from the page: {"eventId", "payload"}
    - GET  __bridge__/events             events to the page as a server-sent event stream
                                         (at most maxEventStreams open; a new one
                                         closes the oldest)

    Requests are refused unless the Host header names 127.0.0.1 and this port, the Origin
    (when sent) is the root's own origin, the path lies under the secret root and holds no
    "..". No cross-origin headers are ever sent, and nothing is logged.

    Connections wait for their headers on one reader thread; only a request whose headers
    arrived whole takes one of the server's workers, so slow or idle clients cannot starve
    the page. */
class PageBridge
{
public:
    /** Largest body of a native call or page event, in bytes: far above what a call carries
        (a request object, a list of ids, a saved state). A larger one is answered 413 before
        it is read. */
    static constexpr size_t maxRequestBodyBytes = 1024 * 1024;

    /** A request's headers, and then its body, must arrive within this time of their first
        byte; a connection with no request open closes after idleConnectionSeconds. A client
        that misses either is disconnected, and never holds up close(). */
    static constexpr int requestReadSeconds = 5;
    static constexpr int idleConnectionSeconds = 5;

    /** Event connections open at once. Each holds one of the server's request workers for as
        long as it is open, so a page (or anything else that found the root) opening many
        would leave none for its calls: one more is answered 503 at once. A page needs one;
        the rest leave room for reloads whose old connection has not been noticed gone yet. */
    static constexpr size_t maxEventStreams = 4;

    /** Starts the server on a free port. Message thread. Throws std::runtime_error when no
        port can be bound. */
    explicit PageBridge (const BridgeOptions& options, size_t eventQueueCapacity = 64);

    /** Closes the bridge (see close()). */
    ~PageBridge();

    /** The root address "http://127.0.0.1:<port>/<secret>/". It is a credential: never log it. */
    juce::String getResourceProviderRoot() const;
    int getPort() const;

    /** Sends an event to the page when an event connection is open; otherwise, or when the
        connection's queue is full, the event (or its oldest queued one) is dropped. Any thread. */
    void emitEvent (const juce::String& eventId, const juce::var& payload);

    /** Answers every native call still waiting with an error, closes the event
        connections, disconnects every client and stops the server. Message thread; blocks
        until the server's threads have returned, which never waits for a client. */
    void close();

    NativeDispatcher& getDispatcher() noexcept;
    EventStream& getEventStream() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace deze::platform
