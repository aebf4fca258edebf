#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace deze
{
/** Whether the catalog updater may fetch from `address`: https anywhere, plain http only to
    the loopback host (a local catalog service for development and tests).
*/
bool isPermittedCatalogAddress (const juce::String& address);

/** Whether a redirect from `from` to `to` may be followed: the target must be permitted on
    its own, and a request that started secure never continues over plain http.
*/
bool isPermittedCatalogRedirect (const juce::String& from, const juce::String& to);

/** Whether a sound named by a saved project may be downloaded from `address` without an
    action of the user: only from the catalog's media host `mediaEndpoint` (the same scheme,
    host and port, any path), and only over https, or over plain http when that host is the
    loopback host (a local catalog service for development and tests). Saved projects are
    shared files: an address stored in one must not tell a third party when the project is
    opened, nor reach into the user's network. Addresses with user information, white space
    or a backslash are refused. Any thread; pure.
*/
bool isPermittedMediaAddress (const juce::String& address, const juce::String& mediaEndpoint);

/** Which addresses a transfer may open and which redirects it may follow; each caller
    passes its own (the catalog updater's is the default).
*/
struct TransferAddressPolicy
{
    std::function<bool (const juce::String& address)> isPermittedAddress = isPermittedCatalogAddress;
    std::function<bool (const juce::String& from, const juce::String& to)> isPermittedRedirect =
        isPermittedCatalogRedirect;

    /** Sounds named by saved projects: isPermittedMediaAddress against `mediaEndpoint`, for
        the address and for every redirect target. */
    static TransferAddressPolicy media (const juce::String& mediaEndpoint)
    {
        return {[mediaEndpoint] (const juce::String& address)
                { return isPermittedMediaAddress (address, mediaEndpoint); },
                [mediaEndpoint] (const juce::String&, const juce::String& to)
                { return isPermittedMediaAddress (to, mediaEndpoint); }};
    }
};

/** The target of a "Location" header, resolved against the address that answered. */
juce::String resolveRedirect (const juce::String& from, const juce::String& location);

/** Lets the state's teardown end the transfer that the update thread is in. It only raises
    a flag: the update thread sees it within a fraction of a second (its waits on the network
    are short slices) and closes its own connection, so no thread ever touches a transfer
    that another thread is reading. Once cancelled it stays cancelled: a transfer that starts
    later ends at once.
*/
class TransferCanceller
{
public:
    TransferCanceller() = default;

    /** A canceller that also counts as raised whenever `alsoWhen` answers true (a worker's
        stop flag, the canceller of the instance that owns the transfer, a newer restore):
        the transfer asks it at every network slice, on the transfer's own thread. */
    explicit TransferCanceller (std::function<bool()> alsoWhen)
        : linked (std::move (alsoWhen))
    {
    }

    TransferCanceller (const TransferCanceller&) = delete;
    TransferCanceller& operator= (const TransferCanceller&) = delete;

    /** Any thread; never blocks. */
    void cancel() noexcept;

    /** Any thread (the linked check runs on the caller's). */
    bool isCancelled() const noexcept;

private:
    std::atomic<bool> cancelled{false};
    std::function<bool()> linked;
};

/** Why a transfer brought no whole body: what a page or a saved project's notice names. */
struct TransferOutcome
{
    enum class Kind
    {
        ok,
        refusedAddress, // the address or a redirect target is not one this transfer may open
        unreachable,    // no connection, or no answer at all
        timedOut,       // the connection or the body stalled past the time-out
        httpStatus,     // the final answer's status was not 200 (see httpStatus)
        brokeOff,       // the body ended before its end (a dropped connection, a short body)
        cancelled
    };
    Kind kind = Kind::ok;
    int httpStatus = 0; // the status of the last answer, 0 when none came
};

/** One HTTP GET of a catalog address (or, with another policy, a sound address) on the thread
    that made the transfer (libcurl; every call on that one thread). Redirects (up to five)
    are followed here rather than inside the HTTP library so that each hop can be checked
    against the policy; only a final status of 200 counts as a response. A cancellation is
    seen between waits of at most `pollSliceMs`: open and read then give up.
*/
class CatalogTransfer
{
public:
    explicit CatalogTransfer (const TransferCanceller& canceller, TransferAddressPolicy policy = {});
    ~CatalogTransfer();

    CatalogTransfer (const CatalogTransfer&) = delete;
    CatalogTransfer& operator= (const CatalogTransfer&) = delete;

    /** Connects and reads the response headers. False when the address or a redirect is
        not permitted, the connection fails, the status is not 200 or the transfer was
        cancelled. `timeoutMs` bounds the connection, and a body that moves slower than
        100 bytes a second for that long ends the transfer as failed. `totalTimeoutMs`
        (above 0) bounds the whole transfer from this call on, redirects and body included:
        once it has passed, open or the next read gives up, timed out.
    */
    bool open (const juce::String& address, int timeoutMs, int totalTimeoutMs = 0);

    /** Reads up to `bytes` of the body, waiting for the first of them; 0 at its end, on an
        error or once cancelled.
    */
    int read (void* buffer, int bytes);

    bool isExhausted() const;

    /** True once the transport reported an error (a dropped connection, a body shorter than
        announced, a time-out) or the transfer was cancelled.
    */
    bool failed() const;

    /** Why the last open() failed or the body read since ended short; `ok` otherwise. */
    TransferOutcome outcome() const;

    /** The longest a wait on the network lasts before the cancellation is looked at again. */
    static constexpr int pollSliceMs = 50;

private:
    struct Connection;

    const TransferCanceller& canceller;
    TransferAddressPolicy policy;
    std::unique_ptr<Connection> connection;
    TransferOutcome openOutcome;
    // The end of the overall time limit of the transfer that open started (0: none).
    juce::int64 deadlineMs = 0;
};
} // namespace deze
