#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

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

/** The target of a "Location" header, resolved against the address that answered. */
juce::String resolveRedirect (const juce::String& from, const juce::String& location);

/** Lets the state's teardown cut short the transfer that the update thread is blocked in.
    Once cancelled it stays cancelled: a transfer that starts later is cancelled at once.
*/
class TransferCanceller
{
public:
    /** Cancels the running transfer, if any, and every later one. Any thread. */
    void cancel();

    bool isCancelled() const;

private:
    friend class CatalogTransfer;
    bool attach (juce::WebInputStream* stream);
    void detach (juce::WebInputStream* stream);

    mutable std::mutex mutex;
    juce::WebInputStream* active = nullptr;
    bool cancelled = false;
};

/** One HTTP GET of a catalog address, on the update thread. Redirects (up to five) are
    followed here rather than inside the HTTP library so that each hop can be checked;
    only a final status of 200 counts as a response.
*/
class CatalogTransfer
{
public:
    explicit CatalogTransfer (TransferCanceller& canceller);
    ~CatalogTransfer();

    CatalogTransfer (const CatalogTransfer&) = delete;
    CatalogTransfer& operator= (const CatalogTransfer&) = delete;

    /** Connects and reads the response headers. False when the address or a redirect is
        not permitted, the connection fails, the status is not 200 or the transfer was
        cancelled.
    */
    bool open (const juce::String& address, int timeoutMs);

    /** Reads up to `bytes` of the body; 0 at its end or on an error. */
    int read (void* buffer, int bytes);

    bool isExhausted();

    /** True once the transport reported an error (a dropped connection, a body shorter than
        announced, a time-out or a cancellation).
    */
    bool failed() const;

private:
    void closeStream();

    TransferCanceller& canceller;
    std::unique_ptr<juce::WebInputStream> stream;
};
} // namespace deze
