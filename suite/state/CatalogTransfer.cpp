#include "suite/state/CatalogTransfer.h"

namespace deze
{
namespace
{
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

constexpr int maxRedirects = 5;
} // namespace

bool isPermittedCatalogAddress (const juce::String& address)
{
    const auto scheme = schemeOf (address);
    const auto host = hostOf (address);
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
    return !(schemeOf (from) == "https" && schemeOf (to) != "https");
}

juce::String resolveRedirect (const juce::String& from, const juce::String& location)
{
    const auto target = location.trim();
    if (target.contains ("://"))
        return target;
    if (target.startsWith ("//"))
        return from.upToFirstOccurrenceOf ("://", false, false) + ":" + target;
    if (target.startsWithChar ('/'))
        return originOf (from) + target;

    // A relative path replaces the last segment of the current path.
    const auto origin = originOf (from);
    auto path = from.substring (origin.length()).upToFirstOccurrenceOf ("?", false, false);
    path = path.upToFirstOccurrenceOf ("#", false, false);
    return origin + path.upToLastOccurrenceOf ("/", true, false) + (path.isEmpty() ? "/" : "") + target;
}

//==============================================================================
void TransferCanceller::cancel()
{
    std::lock_guard<std::mutex> lock (mutex);
    cancelled = true;
    if (active != nullptr)
        active->cancel();
}

bool TransferCanceller::isCancelled() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return cancelled;
}

bool TransferCanceller::attach (juce::WebInputStream* stream)
{
    std::lock_guard<std::mutex> lock (mutex);
    if (cancelled)
        return false;
    active = stream;
    return true;
}

void TransferCanceller::detach (juce::WebInputStream* stream)
{
    std::lock_guard<std::mutex> lock (mutex);
    if (active == stream)
        active = nullptr;
}

//==============================================================================
CatalogTransfer::CatalogTransfer (TransferCanceller& c)
    : canceller (c)
{
}

CatalogTransfer::~CatalogTransfer()
{
    closeStream();
}

void CatalogTransfer::closeStream()
{
    if (stream != nullptr)
    {
        canceller.detach (stream.get());
        stream.reset();
    }
}

bool CatalogTransfer::open (const juce::String& address, int timeoutMs)
{
    closeStream();
    if (!isPermittedCatalogAddress (address))
        return false;

    auto current = address;
    for (int hop = 0; hop <= maxRedirects; ++hop)
    {
        // Parameters stay in the address: a GET without a body.
        stream = std::make_unique<juce::WebInputStream> (juce::URL (current), false);
        stream->withConnectionTimeout (timeoutMs).withNumRedirectsToFollow (0);

        if (!canceller.attach (stream.get()))
        {
            stream.reset();
            return false;
        }

        if (!stream->connect (nullptr) || stream->isError())
        {
            closeStream();
            return false;
        }

        const int status = stream->getStatusCode();
        if (status == 200)
            return true;

        const bool isRedirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        const auto location = stream->getResponseHeaders().getValue ("Location", {});
        closeStream();

        if (!isRedirect || location.isEmpty())
            return false;

        const auto next = resolveRedirect (current, location);
        if (!isPermittedCatalogRedirect (current, next))
            return false;
        current = next;
    }
    return false;
}

int CatalogTransfer::read (void* buffer, int bytes)
{
    return stream != nullptr ? stream->read (buffer, bytes) : 0;
}

bool CatalogTransfer::isExhausted()
{
    return stream == nullptr || stream->isExhausted();
}

bool CatalogTransfer::failed() const
{
    return stream == nullptr || stream->isError();
}
} // namespace deze
