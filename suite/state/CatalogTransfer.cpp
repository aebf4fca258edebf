/*
 * Performs catalog and media downloads over HTTP with libcurl, checking addresses before they are
 * contacted. The string helpers at the top split addresses and feed the permission checks, which
 * reach the transfer as a policy. Opening a transfer makes a new connection per hop, pumps it
 * until a final response head is in, then keeps it on a 200 or resolves and checks the redirect.
 * Reading drains the bytes that callbacks have buffered and pumps again when none are left. Errors
 * and cancellation are kept as flags on the connection, from which the outcome is worked out
 * afterwards.
 */
#include "suite/state/CatalogTransfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

namespace deze
{
namespace
{
// Gives an empty scheme for text without "://", which matches neither http nor https. Lower-casing
// lets "HTTPS" pass the comparisons.
juce::String schemeOf (const juce::String& address)
{
    if (!address.contains ("://"))
        return {};
    return address.upToFirstOccurrenceOf ("://", false, false).toLowerCase();
}

// The host part of an absolute address, without user information, port or brackets.
juce::String hostOf (const juce::String& address)
{
    auto authority = address.fromFirstOccurrenceOf ("://", false, false);
    for (auto end : {"/", "?", "#"})
        authority = authority.upToFirstOccurrenceOf (end, false, false);
    // The path, query and fragment are cut off first, so an "@" in them cannot shift the host.
    // Taking the last "@" turns "a@b@c" into "c".
    authority = authority.fromLastOccurrenceOf ("@", false, false);

    if (authority.startsWithChar ('['))
        return authority.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false);
    return authority.upToFirstOccurrenceOf (":", false, false).toLowerCase();
}

bool isLoopbackHost (const juce::String& host)
{
    return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

// scheme://authority of an absolute address.
juce::String originOf (const juce::String& address)
{
    const auto scheme = address.upToFirstOccurrenceOf ("://", true, false);
    auto authority = address.fromFirstOccurrenceOf ("://", false, false);
    for (auto end : {"/", "?", "#"})
        authority = authority.upToFirstOccurrenceOf (end, false, false);
    return scheme + authority;
}

// Counts redirects, not requests: with the first address, up to six requests are made.
constexpr int maxRedirects = 5;
} // namespace

bool isPermittedCatalogAddress (const juce::String& address)
{
    const auto scheme = schemeOf (address);
    const auto host = hostOf (address);
    // An address without "://" ends here as well, since its host comes out empty.
    if (host.isEmpty() || address.containsAnyOf (" \r\n\t"))
        return false;
    if (scheme == "https")
        return true;
    return scheme == "http" && isLoopbackHost (host);
}

bool isPermittedCatalogRedirect (const juce::String& from, const juce::String& to)
{
    if (!isPermittedCatalogAddress (to))
        return false;
    // Going from loopback http up to https is fine; https down to http is refused even for a
    // loopback target that would be permitted by itself.
    return !(schemeOf (from) == "https" && schemeOf (to) != "https");
}

namespace
{
// The scheme, host and port of an absolute http or https address; `valid` false for anything
// else, and for an authority with user information or a port that is not a number.
struct Origin
{
    juce::String scheme, host;
    int port = 0;
    bool valid = false;

    // Each early return leaves `valid` false, and it is set as the very last step, so a
    // half-parsed origin can never compare equal to anything.
    explicit Origin (const juce::String& address)
    {
        scheme = schemeOf (address);
        const int defaultPort = scheme == "https" ? 443 : (scheme == "http" ? 80 : 0);
        if (defaultPort == 0)
            return;

        auto authority = address.fromFirstOccurrenceOf ("://", false, false);
        for (auto end : {"/", "?", "#"})
            authority = authority.upToFirstOccurrenceOf (end, false, false);
        if (authority.isEmpty() || authority.containsChar ('@'))
            return;

        juce::String portText;
        if (authority.startsWithChar ('['))
        {
            host = authority.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false);
            const auto rest = authority.fromFirstOccurrenceOf ("]", false, false);
            if (rest.isNotEmpty() && !rest.startsWithChar (':'))
                return;
            // Drops the colon: ":8080" gives "8080", and an empty rest stays empty, which means
            // the default port.
            portText = rest.substring (1);
        }
        else
        {
            host = authority.upToFirstOccurrenceOf (":", false, false);
            portText = authority.fromFirstOccurrenceOf (":", false, false);
        }
        host = host.toLowerCase();
        if (host.isEmpty())
            return;

        // Filling in the default makes an https address with ":443" equal to the same one without
        // a port.
        port = defaultPort;
        if (portText.isNotEmpty())
        {
            // The length limit comes before the conversion so that the number fits an int; "99999"
            // gets through here and is refused by the range check below.
            if (portText.length() > 5 || !portText.containsOnly ("0123456789"))
                return;
            port = portText.getIntValue();
            if (port < 1 || port > 65535)
                return;
        }
        valid = true;
    }

    // Both sides must be valid, so two addresses that failed to parse do not count as the same
    // origin.
    bool operator== (const Origin& other) const
    {
        return valid && other.valid && scheme == other.scheme && host == other.host && port == other.port;
    }
};
} // namespace

bool isPermittedMediaAddress (const juce::String& address, const juce::String& mediaEndpoint)
{
    if (address.containsAnyOf (" \r\n\t\\") || mediaEndpoint.containsAnyOf (" \r\n\t\\"))
        return false;
    // Refuses the remaining control characters and DEL, beyond the white space already tested
    // above.
    for (auto c : address)
        if (c < 0x20 || c == 0x7f)
            return false;

    const Origin origin (address), media (mediaEndpoint);
    if (!(origin == media))
        return false;
    return media.scheme == "https" || isLoopbackHost (media.host);
}

juce::String resolveRedirect (const juce::String& from, const juce::String& location)
{
    const auto target = location.trim();
    if (target.contains ("://"))
        return target;
    // Has to be tested before the single slash, which such a target also starts with. It keeps the
    // current scheme and replaces the host.
    if (target.startsWith ("//"))
        return from.upToFirstOccurrenceOf ("://", false, false) + ":" + target;
    if (target.startsWithChar ('/'))
        return originOf (from) + target;

    // A relative path replaces the last segment of the current path.
    const auto origin = originOf (from);
    // With "/a/b?x" as the current path and query and "c" as the target, the query goes, "/a/"
    // remains and the result ends in "/a/c". An address with no path gets the "/" added instead.
    auto path = from.substring (origin.length()).upToFirstOccurrenceOf ("?", false, false);
    path = path.upToFirstOccurrenceOf ("#", false, false);
    return origin + path.upToLastOccurrenceOf ("/", true, false) + (path.isEmpty() ? "/" : "") + target;
}

//==============================================================================
void TransferCanceller::cancel() noexcept
{
    cancelled.store (true);
}

bool TransferCanceller::isCancelled() const noexcept
{
    if (cancelled.load())
        return true;
    // The function is noexcept, so an exception from the linked check would end the process if it
    // got past this block.
    try
    {
        return linked != nullptr && linked();
    }
    catch (...)
    {
        return true; // a check that cannot answer ends the transfer rather than let it run on
    }
}

//==============================================================================
namespace
{
// curl_global_init once for the process, before the first handle of ours is made (libcurl
// would otherwise make that call itself from whichever thread comes first).
void initialiseCurl()
{
    // A function-local static is initialised once even when several threads arrive together; the
    // later ones wait for it.
    static const bool initialised = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
    juce::ignoreUnused (initialised);
}

bool startsWithIgnoringCase (const std::string& text, const char* prefix)
{
    const auto length = std::strlen (prefix);
    return text.size() >= length && juce::String (text.substr (0, length)).equalsIgnoreCase (prefix);
}
} // namespace

// One request: a libcurl easy handle driven through a multi handle, so that every wait on
// the network is a short slice after which the canceller is looked at. Update thread only.
struct CatalogTransfer::Connection
{
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    bool added = false;

    std::string body; // received and not yet read, from bodyStart on
    size_t bodyStart = 0;
    std::string location;      // the "Location" header of the latest response head
    int headStatus = 0;        // status of the latest response head
    bool headComplete = false; // a final (not 1xx) response head has arrived
    bool done = false;
    bool error = false;
    bool cancelled = false;
    CURLcode result = CURLE_OK; // how libcurl ended the transfer, once done

    Connection() = default;
    Connection (const Connection&) = delete;
    Connection& operator= (const Connection&) = delete;

    // The order matters to libcurl: the easy handle leaves the multi handle before it is cleaned
    // up, and the multi handle goes last. `added` is false when start gave up early, so nothing is
    // removed that was never added.
    ~Connection()
    {
        if (added)
            curl_multi_remove_handle (multi, easy);
        if (easy != nullptr)
            curl_easy_cleanup (easy); // closes the socket: the server sees the client leave
        if (multi != nullptr)
            curl_multi_cleanup (multi);
    }

    size_t buffered() const { return body.size() - bodyStart; }

    bool start (const juce::String& address, int timeoutMs, long totalTimeoutMs)
    {
        initialiseCurl();
        multi = curl_multi_init();
        easy = curl_easy_init();
        if (multi == nullptr || easy == nullptr)
            return false;

        const auto* version = curl_version_info (CURLVERSION_NOW);
        const auto userAgent = juce::String ("curl/") + (version != nullptr ? version->version : "");

        // The chain stops at the first option that fails. libcurl copies string options, so the
        // temporary texts may go away afterwards. Following is off so that a 3xx answer comes back
        // to open, and signals are off because they do not suit a process with several threads.
        bool ok = curl_easy_setopt (easy, CURLOPT_URL, address.toRawUTF8()) == CURLE_OK &&
#if LIBCURL_VERSION_NUM >= 0x075500
                  curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
#else
                  curl_easy_setopt (easy, CURLOPT_PROTOCOLS, long (CURLPROTO_HTTP | CURLPROTO_HTTPS)) == CURLE_OK &&
#endif
                  curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                  curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                  curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.toRawUTF8()) == CURLE_OK &&
                  curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &Connection::onBody) == CURLE_OK &&
                  curl_easy_setopt (easy, CURLOPT_WRITEDATA, this) == CURLE_OK &&
                  curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, &Connection::onHeader) == CURLE_OK &&
                  curl_easy_setopt (easy, CURLOPT_HEADERDATA, this) == CURLE_OK;

        if (ok && timeoutMs > 0)
        {
            // Rounds up to whole seconds: 1500 ms gives 2 and 1 ms gives 1. Rounding down could
            // give 0, which turns the low-speed check off.
            const long seconds = (static_cast<long> (timeoutMs) + 999) / 1000;
            ok = curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long> (timeoutMs)) == CURLE_OK &&
                 curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, 100L) == CURLE_OK &&
                 curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, seconds) == CURLE_OK;
        }

        // The whole of this hop, connection and body, within what the overall limit leaves.
        if (ok && totalTimeoutMs > 0)
            ok = curl_easy_setopt (easy, CURLOPT_TIMEOUT_MS, totalTimeoutMs) == CURLE_OK;

        if (!ok || curl_multi_add_handle (multi, easy) != CURLM_OK)
            return false;
        added = true;
        return true;
    }

    // Drives the transfer until `ready` holds, the transfer ends or the canceller is raised;
    // each wait on the sockets lasts at most pollSliceMs.
    template <typename Ready> void pumpUntil (Ready ready, const TransferCanceller& canceller)
    {
        for (;;)
        {
            if (canceller.isCancelled())
            {
                cancelled = true;
                return;
            }

            perform();
            // Checked before the wait, so data that has just arrived is returned without another
            // slice. Callers must look at the flags afterwards, because the transfer may have
            // ended without `ready` holding.
            if (ready() || done)
                return;

            if (curl_multi_poll (multi, nullptr, 0, pollSliceMs, nullptr) != CURLM_OK)
            {
                error = done = true;
                return;
            }
        }
    }

    void perform()
    {
        int running = 0;
        if (curl_multi_perform (multi, &running) != CURLM_OK)
        {
            error = done = true;
            return;
        }

        int queued = 0;
        // libcurl reports the end of a transfer through this queue and not through the return
        // value above, which covers the multi handle alone.
        while (auto* message = curl_multi_info_read (multi, &queued))
        {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            {
                done = true;
                result = message->data.result;
                error = result != CURLE_OK;
            }
        }
    }

    static size_t onBody (char* data, size_t size, size_t count, void* user)
    {
        auto& self = *static_cast<Connection*> (user);
        const auto bytes = size * count;
        // Storage is reset once all of it has been read, so unread bytes are never moved and the
        // string does not keep growing under a reader that keeps up.
        if (self.bodyStart > 0 && self.bodyStart == self.body.size())
        {
            self.body.clear();
            self.bodyStart = 0;
        }
        self.body.append (data, bytes);
        // Any other count would make libcurl abort the transfer as a write error.
        return bytes;
    }

    // Called once per header line of every response head, the blank line that ends it included.
    static size_t onHeader (char* data, size_t size, size_t count, void* user)
    {
        auto& self = *static_cast<Connection*> (user);
        const auto bytes = size * count;
        const std::string line (data, bytes);

        if (startsWithIgnoringCase (line, "HTTP/"))
        {
            // A new head (after a 1xx one, say): what the last one said no longer counts.
            self.location.clear();
            self.headComplete = false;
            // Takes the number after the first space: "HTTP/1.1 302 Found" gives 302, and "HTTP/2
            // 200" gives 200.
            self.headStatus = juce::String (line).fromFirstOccurrenceOf (" ", false, false).getIntValue();
        }
        else if (line == "\r\n" || line == "\n")
        {
            // The blank line after a 100 head does not complete anything; pumping goes on to the
            // real answer.
            if (self.headStatus >= 200)
                self.headComplete = true;
        }
        else if (startsWithIgnoringCase (line, "Location:"))
        {
            // Skips the nine characters of "Location:"; trimming removes the line ending too.
            self.location = juce::String (line.substr (9)).trim().toStdString();
        }
        return bytes;
    }
};

//==============================================================================
CatalogTransfer::CatalogTransfer (const TransferCanceller& c, TransferAddressPolicy p)
    : canceller (c)
    , policy (p)
{
}

CatalogTransfer::~CatalogTransfer() = default;

namespace
{
juce::int64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

bool CatalogTransfer::open (const juce::String& address, int timeoutMs, int totalTimeoutMs)
{
    // Fixed once, before the first hop, so redirects share one limit. A steady clock keeps changes
    // of the system time from moving it.
    deadlineMs = totalTimeoutMs > 0 ? nowMs() + totalTimeoutMs : 0;
    connection.reset();
    const auto fail = [this] (TransferOutcome::Kind kind, int status = 0)
    {
        openOutcome = {kind, status};
        return false;
    };
    openOutcome = {};
    if (policy.isPermittedAddress == nullptr || policy.isPermittedRedirect == nullptr ||
        !policy.isPermittedAddress (address))
        return fail (TransferOutcome::Kind::refusedAddress);

    auto current = address;
    long status = 0;
    // Hop 0 is the address itself and hops 1 to 5 are redirects. A permitted redirect answered at
    // hop 5 leaves the loop and is reported with its own status.
    for (int hop = 0; hop <= maxRedirects; ++hop)
    {
        if (canceller.isCancelled())
            return fail (TransferOutcome::Kind::cancelled);

        long left = 0;
        if (deadlineMs > 0)
        {
            // With a limit of 10000 ms and 3000 spent on the first hop, the second gets 7000. Zero
            // must not reach start, where it means no limit.
            left = static_cast<long> (deadlineMs - nowMs());
            if (left <= 0)
                return fail (TransferOutcome::Kind::timedOut);
        }

        // Parameters stay in the address: a GET without a body.
        connection = std::make_unique<Connection>();
        if (!connection->start (current, timeoutMs, left))
        {
            connection.reset();
            return fail (TransferOutcome::Kind::unreachable);
        }

        auto& c = *connection;
        c.pumpUntil ([&c] { return c.headComplete; }, canceller);
        // A transfer that broke after its head still passes: the bytes already buffered can be
        // read, and failed reports the error.
        if (!c.headComplete || c.cancelled)
        {
            // Worked out before the reset, which destroys the object `c` refers to.
            const auto kind = c.cancelled                            ? TransferOutcome::Kind::cancelled
                              : c.result == CURLE_OPERATION_TIMEDOUT ? TransferOutcome::Kind::timedOut
                                                                     : TransferOutcome::Kind::unreachable;
            connection.reset();
            return fail (kind);
        }

        status = 0;
        curl_easy_getinfo (c.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status == 200)
            return true;

        const bool isRedirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        // Copied before the connection, which owns the text, is destroyed.
        const juce::String location (c.location);
        connection.reset();

        if (!isRedirect || location.isEmpty())
            return fail (TransferOutcome::Kind::httpStatus, (int) status);

        const auto next = resolveRedirect (current, location);
        if (!policy.isPermittedRedirect (current, next))
            return fail (TransferOutcome::Kind::refusedAddress, (int) status);
        current = next;
    }
    return fail (TransferOutcome::Kind::httpStatus, (int) status);
}

int CatalogTransfer::read (void* buffer, int bytes)
{
    if (connection == nullptr || bytes <= 0)
        return 0;

    auto& c = *connection;
    // Cancelling wins over buffered bytes: they are no longer handed out.
    if (canceller.isCancelled())
        c.cancelled = true;
    else if (c.buffered() == 0)
        c.pumpUntil ([&c] { return c.buffered() > 0; }, canceller);
    if (c.cancelled || c.buffered() == 0)
        return 0;

    const auto n = std::min (static_cast<size_t> (bytes), c.buffered());
    std::memcpy (buffer, c.body.data() + c.bodyStart, n);
    c.bodyStart += n;
    return static_cast<int> (n);
}

bool CatalogTransfer::isExhausted() const
{
    // A finished transfer is not exhausted while received bytes are still unread.
    return connection == nullptr || ((connection->done || connection->cancelled) && connection->buffered() == 0);
}

bool CatalogTransfer::failed() const
{
    // Can turn true while bytes are still buffered, so a caller should judge the body after
    // reading it out.
    return connection == nullptr || connection->error || connection->cancelled;
}

TransferOutcome CatalogTransfer::outcome() const
{
    // Covers a failed open, whose connection is gone, and a transfer that was never opened, which
    // reports ok. Past this point the status must have been 200, hence the literal below.
    if (openOutcome.kind != TransferOutcome::Kind::ok || connection == nullptr)
        return openOutcome;
    if (connection->cancelled)
        return {TransferOutcome::Kind::cancelled, 200};
    if (connection->error)
        return {connection->result == CURLE_OPERATION_TIMEDOUT ? TransferOutcome::Kind::timedOut
                                                               : TransferOutcome::Kind::brokeOff,
                200};
    return {TransferOutcome::Kind::ok, 200};
}
} // namespace deze
