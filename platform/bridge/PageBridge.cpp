#include "platform/bridge/PageBridge.h"

#include "platform/bridge/BridgeScript.h"
#include "platform/bridge/BridgeServer.h"
#include "platform/bridge/MessageOrder.h"
#include "suite/state/JsonFile.h"
#include "suite/state/TextGuards.h"

#include <juce_events/juce_events.h>

#include <httplib.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace deze::platform
{
namespace
{
const std::string callPrefix = std::string (bridgeFolder) + "call/";
const std::string eventPath = std::string (bridgeFolder) + "event";
const std::string eventsPath = std::string (bridgeFolder) + "events";
const std::string scriptPath = std::string (bridgeFolder) + "bridge.js";
// "<page id>:<number>" on each call and event of the bridge script (MessageOrder).
constexpr auto orderHeader = "X-Bridge-Order";

constexpr auto jsonType = "application/json; charset=utf-8";
constexpr auto textType = "text/plain; charset=utf-8";

// 128 random bits as 32 hex digits, from the system's entropy source.
std::string makeSecret()
{
    std::random_device entropy;
    static constexpr char digits[] = "0123456789abcdef";
    std::string secret;
    for (int i = 0; i < 4; ++i)
    {
        auto word = (std::uint32_t) entropy();
        for (int nibble = 0; nibble < 8; ++nibble, word >>= 4)
            secret += digits[word & 0xf];
    }
    return secret;
}

// Compares without an early exit, so response times tell nothing about the secret.
bool sameSecret (const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= (unsigned char) (a[i] ^ b[i]);
    return difference == 0;
}

std::string toJsonText (const juce::var& value)
{
    if (value.isVoid() || value.isUndefined())
        return "null";
    return juce::JSON::toString (value, true).toStdString();
}

bool isHtml (const juce::String& mimeType)
{
    return mimeType.trimStart().startsWithIgnoreCase ("text/html");
}

// The server's lanes, each with workers of its own: native calls and page events (a call
// holds its worker until the function answers, which for a download can take long), the
// page's own files and the bridge script, and the event streams (each holds a worker while
// open; one more than the cap, so that a new stream can close the oldest). A page whose
// calls wait on a slow server still gets its files.
constexpr size_t callLane = 0, fileLane = 1, streamLane = 2;
constexpr size_t callWorkers = 16, fileWorkers = 4;

size_t laneOfRequest (const std::string& method, const std::string& target)
{
    if (method != "GET" && method != "HEAD")
        return callLane;
    const auto path = target.substr (0, target.find ('?'));
    const auto& streams = eventsPath;
    const bool isStream =
        path.size() >= streams.size() && path.compare (path.size() - streams.size(), streams.size(), streams) == 0;
    return isStream ? streamLane : fileLane;
}
} // namespace

struct PageBridge::Impl
{
    Impl (const BridgeOptions& options, size_t eventQueueCapacity)
        : dispatcher (options)
        , events (eventQueueCapacity)
        , provider (options.getResourceProvider())
        , secret (makeSecret())
        , rootPath ("/" + secret + "/")
    {
        auto* init = new juce::DynamicObject();
        for (const auto& [name, value] : options.getInitialisationData())
            init->setProperty (name, value);
        juce::Array<juce::var> functionNames;
        for (const auto& name : dispatcher.getFunctionNames())
            functionNames.add (name);
        init->setProperty ("__juce__functions", functionNames);
        script = makeBridgeScript (rootPath, juce::var (init)).toStdString();

        // A request's headers, and then its body, must arrive within a few seconds; an idle
        // connection closes after a few more; a page that stops reading is given up on.
        server.set_read_timeout (requestReadSeconds, 0);
        server.set_keep_alive_timeout (idleConnectionSeconds);
        server.set_write_timeout (2, 0);
        server.set_payload_max_length (maxRequestBodyBytes);
        server.set_default_headers ({{"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"}});

        server.set_pre_routing_handler (
            [this] (const httplib::Request& request, httplib::Response& response)
            {
                if (admit (request, response))
                    return httplib::Server::HandlerResponse::Unhandled;
                // A refused message of the page holds up none of its later ones.
                if (const auto place = placeOf (request); place.has_value() && hasSecretRoot (request.path))
                    order.passed (*place);
                // The body of a refused request is never read: the connection ends with the answer.
                BridgeServer::closeConnectionAfterResponse (response);
                return httplib::Server::HandlerResponse::Handled;
            });
        server.Get (".*", [this] (const httplib::Request& request, httplib::Response& response)
                    { handleGet (request, response); });
        server.Post (".*", [this] (const httplib::Request& request, httplib::Response& response)
                     { handlePost (request, response); });

        port = server.bind_to_any_port ("127.0.0.1");
        if (port <= 0)
            throw std::runtime_error ("The page bridge could not bind a local port");

        expectedHost = "127.0.0.1:" + std::to_string (port);
        expectedOrigin = "http://" + expectedHost;
        listener = std::thread ([this] { server.listen_after_bind(); });
    }

    ~Impl() { close(); }

    void close()
    {
        {
            std::lock_guard<std::mutex> lock (hub->mutex);
            if (hub->closing)
                return;
            hub->closing = true;
        }
        hub->changed.notify_all();

        order.close();
        dispatcher.close();
        events.close();
        server.close();
        if (listener.joinable())
            listener.join();
    }

    //==============================================================================
    bool admit (const httplib::Request& request, httplib::Response& response)
    {
        if (request.get_header_value ("Host") != expectedHost)
            return refuse (response, 403, "Forbidden");

        if (request.has_header ("Origin") && request.get_header_value ("Origin") != expectedOrigin)
            return refuse (response, 403, "Forbidden");

        const auto& path = request.path;
        if (!hasSecretRoot (path))
            return refuse (response, 404, "Not found");

        // The path arrives decoded, so "%2e%2e" is caught here as well.
        if (path.find ("..") != std::string::npos)
            return refuse (response, 404, "Not found");

        // Refused before a byte of it is read.
        if (request.has_header ("Content-Length") &&
            std::strtoull (request.get_header_value ("Content-Length").c_str(), nullptr, 10) > maxRequestBodyBytes)
            return refuse (response, 413, "Payload too large");

        return true;
    }

    bool hasSecretRoot (const std::string& path) const
    {
        return path.size() >= rootPath.size() && sameSecret (path.substr (0, rootPath.size()), rootPath);
    }

    static std::optional<MessagePlace> placeOf (const httplib::Request& request)
    {
        if (!request.has_header (orderHeader))
            return std::nullopt;
        return MessagePlace::parse (request.get_header_value (orderHeader));
    }

    // A page message's turn: taken before it is handed to the message thread, given back as
    // soon as it has been (or when it is refused), so the next one can follow it there.
    class Turn
    {
    public:
        Turn (MessageOrder& orderToUse, const std::optional<MessagePlace>& placeToUse)
            : order (orderToUse)
            , held (placeToUse.has_value())
        {
            if (held)
            {
                place = *placeToUse;
                order.waitForTurn (place);
            }
        }
        ~Turn() { done(); }
        void done()
        {
            if (held)
                order.passed (place);
            held = false;
        }

    private:
        MessageOrder& order;
        MessagePlace place;
        bool held;
    };

    static bool refuse (httplib::Response& response, int status, const char* text)
    {
        response.status = status;
        response.set_content (text, textType);
        return false;
    }

    //==============================================================================
    void handleGet (const httplib::Request& request, httplib::Response& response)
    {
        const auto rest = request.path.substr (rootPath.size());

        if (rest == scriptPath)
        {
            response.set_header ("Cache-Control", "no-store");
            response.set_content (script, "application/javascript; charset=utf-8");
            return;
        }

        if (rest == eventsPath)
        {
            openEventStream (response);
            return;
        }

        auto resource = provideOnMessageThread ("/" + juce::String::fromUTF8 (rest.c_str()));
        if (!resource.has_value())
        {
            refuse (response, 404, "Not found");
            return;
        }

        std::string body (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());
        const auto mimeType =
            resource->mimeType.isEmpty() ? juce::String ("application/octet-stream") : resource->mimeType;
        if (isHtml (mimeType))
        {
            body = injectBridgeScript (body, rootPath + scriptPath);
            response.set_header ("Cache-Control", "no-store");
        }
        response.set_content (body, mimeType.toStdString());
    }

    void handlePost (const httplib::Request& request, httplib::Response& response)
    {
        const auto rest = request.path.substr (rootPath.size());
        response.set_header ("Cache-Control", "no-store");

        // Calls and events reach the message thread in the order the page sent them.
        Turn turn (order, placeOf (request));

        if (rest.compare (0, callPrefix.size(), callPrefix) == 0)
        {
            handleCall (juce::String::fromUTF8 (rest.substr (callPrefix.size()).c_str()), request.body, response, turn);
            return;
        }

        if (rest == eventPath)
        {
            juce::var message;
            if (deze::TextGuards::parseJson (juce::String::fromUTF8 (request.body.data(), (int) request.body.size()),
                                             message)
                    .failed() ||
                !message.getProperty ("eventId", {}).isString() || message["eventId"].toString().isEmpty())
            {
                refuse (response, 400, "Bad request");
                return;
            }
            dispatcher.deliverPageEvent (message["eventId"].toString(), message.getProperty ("payload", {}));
            turn.done();
            response.status = 204;
            return;
        }

        refuse (response, 404, "Not found");
    }

    void handleCall (const juce::String& name, const std::string& body, httplib::Response& response, Turn& turn)
    {
        juce::var args;
        if (body.empty())
            args = juce::Array<juce::var>();
        else if (deze::TextGuards::parseJson (juce::String::fromUTF8 (body.data(), (int) body.size()), args).failed() ||
                 !args.isArray())
        {
            response.status = 400;
            response.set_content (toJsonText (makeBridgeErrorReply ("The arguments must be a JSON array")), jsonType);
            return;
        }

        if (!dispatcher.hasFunction (name))
        {
            response.status = 404;
            response.set_content (toJsonText (makeBridgeErrorReply ("Unknown native function: " + name)), jsonType);
            return;
        }

        struct Waiting
        {
            bool done = false;
            juce::var reply;
        };
        auto waiting = std::make_shared<Waiting>();

        dispatcher.call (name, *args.getArray(),
                         [hubRef = hub, waiting] (const juce::var& reply)
                         {
                             {
                                 std::lock_guard<std::mutex> lock (hubRef->mutex);
                                 waiting->reply = reply;
                                 waiting->done = true;
                             }
                             hubRef->changed.notify_all();
                         });
        // Posted: the page's next message may follow it while this one waits for its answer.
        turn.done();

        // The dispatcher answers every call by the time it closes, so this wait ends.
        std::unique_lock<std::mutex> lock (hub->mutex);
        hub->changed.wait (lock, [&] { return waiting->done; });
        const auto reply = waiting->reply;
        lock.unlock();

        response.set_content (toJsonText (reply), jsonType);
    }

    // The provider runs on the message thread, as the browser would call it there.
    std::optional<Resource> provideOnMessageThread (const juce::String& path)
    {
        if (!provider)
            return std::nullopt;

        struct Waiting
        {
            bool done = false;
            std::optional<Resource> resource;
        };
        auto waiting = std::make_shared<Waiting>();
        auto providerCopy = provider;

        const auto posted = juce::MessageManager::callAsync (
            [hubRef = hub, waiting, providerCopy, path]
            {
                // Runs on the message thread, as close() does: once the bridge has closed,
                // the provider (and what it captured) must not be touched any more.
                {
                    std::lock_guard<std::mutex> lock (hubRef->mutex);
                    if (hubRef->closing)
                        return;
                }
                std::optional<Resource> resource;
                try
                {
                    resource = providerCopy (path);
                }
                catch (...)
                {
                }
                {
                    std::lock_guard<std::mutex> lock (hubRef->mutex);
                    waiting->resource = std::move (resource);
                    waiting->done = true;
                }
                hubRef->changed.notify_all();
            });
        if (!posted)
            return std::nullopt;

        // Ends with the answer, or when the bridge closes (the message thread may then be
        // the one waiting for this server to stop).
        std::unique_lock<std::mutex> lock (hub->mutex);
        hub->changed.wait (lock, [&] { return waiting->done || hub->closing; });
        return waiting->done ? std::move (waiting->resource) : std::nullopt;
    }

    void openEventStream (httplib::Response& response)
    {
        // Beyond the cap the oldest streams are closed, which frees their workers.
        auto subscriber = events.subscribe (maxEventStreams);
        response.set_header ("Cache-Control", "no-store");
        response.set_chunked_content_provider (
            "text/event-stream",
            [subscriber] (size_t, httplib::DataSink& sink)
            {
                auto message = subscriber->next (std::chrono::seconds (10));
                if (subscriber->isClosed())
                    return false;
                // A comment line every few seconds finds connections the page has dropped.
                const auto text = message.has_value() ? "data: " + *message + "\n\n" : std::string (": idle\n\n");
                return sink.write (text.data(), text.size());
            },
            [this, subscriber] (bool) { events.unsubscribe (subscriber); });
    }

    //==============================================================================
    NativeDispatcher dispatcher;
    EventStream events;
    MessageOrder order;
    ResourceProvider provider;
    const std::string secret;
    const std::string rootPath;
    std::string script;
    std::string expectedHost, expectedOrigin;
    int port = 0;

    // Where request threads wait for the message thread. Shared with the closures they post
    // and hand out, so a late closure or completion never touches a destroyed bridge.
    struct WaitHub
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool closing = false;
    };
    std::shared_ptr<WaitHub> hub = std::make_shared<WaitHub>();

    BridgeServer server{{callWorkers, fileWorkers, maxEventStreams + 1}, laneOfRequest};
    std::thread listener;
};

PageBridge::PageBridge (const BridgeOptions& options, size_t eventQueueCapacity)
    : impl (std::make_unique<Impl> (options, eventQueueCapacity))
{
}

PageBridge::~PageBridge() = default;

juce::String PageBridge::getResourceProviderRoot() const
{
    return juce::String (impl->expectedOrigin + impl->rootPath);
}

int PageBridge::getPort() const
{
    return impl->port;
}

void PageBridge::emitEvent (const juce::String& eventId, const juce::var& payload)
{
    jassert (!eventId.startsWith ("__juce"));
    if (impl->events.getSubscriberCount() == 0)
    {
        impl->events.countDropped(); // not even built: nobody listens
        return;
    }

    auto* message = new juce::DynamicObject();
    message->setProperty ("eventId", eventId);
    message->setProperty ("payload", payload);
    // Numbers at full precision (JUCE's writer keeps about 16 digits), so the page gets the
    // very doubles the editor holds.
    impl->events.publish (deze::JsonFile::toJsonLine (juce::var (message)).toStdString());
}

void PageBridge::close()
{
    impl->close();
}

NativeDispatcher& PageBridge::getDispatcher() noexcept
{
    return impl->dispatcher;
}

EventStream& PageBridge::getEventStream() noexcept
{
    return impl->events;
}
} // namespace deze::platform
