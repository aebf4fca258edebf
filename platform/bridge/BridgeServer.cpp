#include "platform/bridge/BridgeServer.h"

#include <algorithm>
#include <cerrno>
#include <list>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace deze::platform
{
namespace
{
using Clock = std::chrono::steady_clock;

thread_local bool closeAfterResponse = false;

// How long close() lets answers already on their way reach their clients.
constexpr auto closingGrace = std::chrono::milliseconds (500);

// How long the input of a connection told to close is discarded before it is closed anyway.
constexpr auto drainTime = std::chrono::seconds (1);

Clock::duration secondsAndMicros (time_t seconds, time_t micros)
{
    return std::chrono::seconds (seconds) + std::chrono::microseconds (micros);
}

int millisUntil (Clock::time_point deadline, Clock::time_point now)
{
    if (deadline <= now)
        return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - now).count() + 1;
    return (int) std::min<long long> (ms, 1000);
}

// Waits until the socket is ready for the events or the deadline passes; false on time-out
// or error. A hang-up counts as ready, so that the following call sees the end.
bool waitFor (int fd, short events, Clock::time_point deadline)
{
    for (;;)
    {
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        pollfd entry{fd, events, 0};
        const auto result = ::poll (&entry, 1, millisUntil (deadline, now));
        if (result < 0 && errno != EINTR)
            return false;
        if (result > 0)
            return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

// True once the buffer from `from` on holds a whole header block (an empty line ends it).
bool hasWholeHeader (const std::string& buffer, size_t from)
{
    return buffer.find ("\r\n\r\n", from) != std::string::npos || buffer.find ("\n\n", from) != std::string::npos;
}

void addressOf (int fd, bool peer, std::string& ip, int& port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof (address);
    const auto result = peer ? ::getpeername (fd, reinterpret_cast<sockaddr*> (&address), &length)
                             : ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
    ip.clear();
    port = 0;
    if (result != 0 || address.ss_family != AF_INET)
        return;
    const auto& v4 = reinterpret_cast<const sockaddr_in&> (address);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop (AF_INET, &v4.sin_addr, text, sizeof (text)) != nullptr)
        ip = text;
    port = ntohs (v4.sin_port);
}

// Runs each accepted connection's task at once on the listener thread: the task only hands
// the socket to the server's reader.
struct InlineTaskQueue : httplib::TaskQueue
{
    void enqueue (std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};
} // namespace

//==============================================================================
struct BridgeServer::Connection
{
    explicit Connection (int socketToOwn) noexcept
        : fd (socketToOwn)
    {
    }
    ~Connection()
    {
        if (fd >= 0)
            ::close (fd);
    }
    Connection (const Connection&) = delete;
    Connection& operator= (const Connection&) = delete;

    size_t unread() const noexcept { return buffer.size() - offset; }

    int fd;
    std::string buffer; // bytes received and not consumed yet, from offset on
    size_t offset = 0;
    Clock::time_point deadline;
    bool requestStarted = false;
    bool draining = false; // answered and told to close: input is discarded until it does
    size_t requestsServed = 0;
};

namespace
{
// httplib's view of one connection while a worker handles a request: reads come first from
// the bytes the reader already received, and every read or write has a deadline.
class ConnectionStream : public httplib::Stream
{
public:
    ConnectionStream (std::string& bufferToUse, size_t& offsetToUse, int socket, Clock::time_point readDeadline,
                      Clock::duration writeTimeout)
        : buffer (bufferToUse)
        , offset (offsetToUse)
        , fd (socket)
        , deadline (readDeadline)
        , writeWait (writeTimeout)
    {
    }

    bool is_readable() const override { return offset < buffer.size() || waitFor (fd, POLLIN, deadline); }

    bool is_writable() const override { return waitFor (fd, POLLOUT, Clock::now() + writeWait); }

    ssize_t read (char* ptr, size_t size) override
    {
        if (offset >= buffer.size())
        {
            buffer.clear();
            offset = 0;
            if (!waitFor (fd, POLLIN, deadline))
                return -1;
            char block[4096];
            const auto received = ::recv (fd, block, sizeof (block), 0);
            if (received <= 0)
                return received;
            buffer.assign (block, (size_t) received);
        }
        const auto count = std::min (size, buffer.size() - offset);
        std::copy_n (buffer.data() + offset, count, ptr);
        offset += count;
        return (ssize_t) count;
    }

    ssize_t write (const char* ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        return ::send (fd, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port (std::string& ip, int& port) const override { addressOf (fd, true, ip, port); }
    void get_local_ip_and_port (std::string& ip, int& port) const override { addressOf (fd, false, ip, port); }
    socket_t socket() const override { return fd; }

private:
    std::string& buffer;
    size_t& offset;
    const int fd;
    const Clock::time_point deadline;
    const Clock::duration writeWait;
};
} // namespace

//==============================================================================
BridgeServer::BridgeServer (size_t workerCount, size_t maxWaitingConnections)
    : BridgeServer (std::vector<size_t>{workerCount}, {}, maxWaitingConnections)
{
}

BridgeServer::BridgeServer (const std::vector<size_t>& workersPerLane, LaneOfRequest laneOfRequest,
                            size_t maxWaitingConnections)
    : maxWaiting (std::max<size_t> (1, maxWaitingConnections))
    , sortIntoLane (std::move (laneOfRequest))
    , ready (std::max<size_t> (1, workersPerLane.size()))
{
    new_task_queue = [] { return new InlineTaskQueue(); };

    if (::pipe2 (wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error ("The page bridge could not create its wake-up pipe");

    reader = std::thread ([this] { readHeaders(); });
    for (size_t lane = 0; lane < ready.size(); ++lane)
    {
        const auto count = lane < workersPerLane.size() ? workersPerLane[lane] : 1;
        for (size_t i = 0; i < std::max<size_t> (1, count); ++i)
            workers.emplace_back ([this, lane] { serveRequests (lane); });
    }
}

BridgeServer::~BridgeServer()
{
    close();
    ::close (wakePipe[0]);
    ::close (wakePipe[1]);
}

void BridgeServer::close()
{
    stop();
    // stop() does nothing while the listener has not started its loop yet; closing the
    // listening socket here also ends a loop that starts later.
    const auto listening = svr_sock_.exchange (INVALID_SOCKET);
    if (listening != INVALID_SOCKET)
    {
        ::shutdown (listening, SHUT_RDWR);
        ::close (listening);
    }

    {
        std::unique_lock<std::mutex> lock (mutex);
        stopping = true;
        incoming.clear();
        for (auto& queue : ready)
            queue.clear();
        // Ends every read a worker waits for; answers already on their way (such as those the
        // owner gave waiting calls before closing) still go out, for a moment...
        for (const auto fd : serving)
            ::shutdown (fd, SHUT_RD);
        servingChanged.wait_for (lock, closingGrace, [this] { return serving.empty(); });
        // ...then writes to clients that do not read are cut too. Each worker closes its own
        // socket.
        for (const auto fd : serving)
            ::shutdown (fd, SHUT_RDWR);
    }
    readyChanged.notify_all();
    wake();

    if (reader.joinable())
        reader.join();
    for (auto& worker : workers)
        if (worker.joinable())
            worker.join();
}

void BridgeServer::closeConnectionAfterResponse (httplib::Response& response)
{
    response.set_header ("Connection", "close");
    closeAfterResponse = true;
}

void BridgeServer::wake()
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (wakePipe[1], &byte, 1);
}

bool BridgeServer::process_and_close_socket (socket_t sock)
{
    // Listener thread: the reader waits for the first request.
    auto connection = std::make_unique<Connection> (sock);
    connection->deadline = Clock::now() + std::chrono::seconds (keep_alive_timeout_sec_);
    adopt (std::move (connection));
    return true;
}

void BridgeServer::adopt (ConnectionPtr connection)
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        if (stopping)
            return; // closes the socket
        incoming.push_back (std::move (connection));
    }
    wake();
}

//==============================================================================
void BridgeServer::readHeaders()
{
    std::list<ConnectionPtr> waiting;
    std::vector<pollfd> polled;
    const auto readTimeout = secondsAndMicros (read_timeout_sec_, read_timeout_usec_);

    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            if (stopping)
                break;
            for (auto& connection : incoming)
                waiting.push_back (std::move (connection));
            incoming.clear();
        }

        // Under a flood of connections the oldest waiting ones make room.
        while (waiting.size() > maxWaiting)
            waiting.pop_front();

        polled.assign (1, pollfd{wakePipe[0], POLLIN, 0});
        auto now = Clock::now();
        auto nextDeadline = now + std::chrono::seconds (1);
        bool anyComplete = false;
        for (const auto& connection : waiting)
        {
            polled.push_back (pollfd{connection->fd, POLLIN, 0});
            nextDeadline = std::min (nextDeadline, connection->deadline);
            // A connection handed back with its next request already received needs no wait.
            anyComplete = anyComplete || hasWholeHeader (connection->buffer, connection->offset);
        }

        if (::poll (polled.data(), polled.size(), anyComplete ? 0 : millisUntil (nextDeadline, now)) < 0 &&
            errno != EINTR)
            continue;

        if (polled[0].revents != 0)
        {
            char drain[64];
            while (::read (wakePipe[0], drain, sizeof (drain)) > 0)
            {
            }
        }

        now = Clock::now();
        std::vector<ConnectionPtr> complete;
        size_t index = 1;
        for (auto it = waiting.begin(); it != waiting.end(); ++index)
        {
            auto& connection = **it;
            bool drop = false;
            if ((polled[index].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            {
                char block[4096];
                const auto received = ::recv (connection.fd, block, sizeof (block), MSG_DONTWAIT);
                if (received > 0 && connection.draining)
                {
                    // discarded: the answer has been sent and the client is told to go
                }
                else if (received > 0)
                {
                    if (!connection.requestStarted)
                    {
                        connection.requestStarted = true;
                        connection.deadline = now + readTimeout;
                    }
                    connection.buffer.append (block, (size_t) received);
                }
                else if (received == 0 || (errno != EAGAIN && errno != EINTR))
                {
                    drop = true;
                }
            }

            if (!drop && !connection.draining && hasWholeHeader (connection.buffer, connection.offset))
            {
                complete.push_back (std::move (*it));
                it = waiting.erase (it);
                continue;
            }

            drop = drop || now >= connection.deadline || connection.unread() > maxHeaderBytes;
            it = drop ? waiting.erase (it) : std::next (it);
        }

        if (!complete.empty())
        {
            {
                std::lock_guard<std::mutex> lock (mutex);
                for (auto& connection : complete)
                {
                    const auto lane = laneOf (*connection);
                    ready[lane].push_back (std::move (connection));
                }
            }
            readyChanged.notify_all();
        }
    }
}

// The lane of the request whose headers are complete in the connection's buffer, from its
// request line ("METHOD target HTTP/1.1").
size_t BridgeServer::laneOf (const Connection& connection) const
{
    if (!sortIntoLane || ready.size() < 2)
        return 0;
    const auto lineEnd = connection.buffer.find ('\n', connection.offset);
    const auto line = connection.buffer.substr (
        connection.offset, lineEnd == std::string::npos ? std::string::npos : lineEnd - connection.offset);
    const auto methodEnd = line.find (' ');
    if (methodEnd == std::string::npos)
        return 0;
    const auto targetEnd = line.find (' ', methodEnd + 1);
    const auto target =
        line.substr (methodEnd + 1, targetEnd == std::string::npos ? std::string::npos : targetEnd - methodEnd - 1);
    return std::min (sortIntoLane (line.substr (0, methodEnd), target), ready.size() - 1);
}

void BridgeServer::serveRequests (size_t lane)
{
    auto& queue = ready[lane];
    for (;;)
    {
        ConnectionPtr connection;
        {
            std::unique_lock<std::mutex> lock (mutex);
            readyChanged.wait (lock, [this, &queue] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            connection = std::move (queue.front());
            queue.pop_front();
            serving.insert (connection->fd);
        }

        const auto keep = serve (*connection);

        std::lock_guard<std::mutex> lock (mutex);
        serving.erase (connection->fd);
        servingChanged.notify_all();
        if (stopping || !keep)
        {
            connection.reset(); // closed here, where close() cannot be cutting this socket
            continue;
        }
        incoming.push_back (std::move (connection));
        wake();
    }
}

// Handles one request; true when the connection stays open for the next one.
bool BridgeServer::serve (Connection& connection)
{
    const auto readTimeout = secondsAndMicros (read_timeout_sec_, read_timeout_usec_);
    ConnectionStream stream (connection.buffer, connection.offset, connection.fd, Clock::now() + readTimeout,
                             secondsAndMicros (write_timeout_sec_, write_timeout_usec_));

    const auto lastAllowed = ++connection.requestsServed >= keep_alive_max_count_;
    bool connectionClosed = false;
    closeAfterResponse = false;
    const auto ok = process_request (stream, lastAllowed, connectionClosed, nullptr);

    if (closeAfterResponse && ok)
    {
        // The request's body was left unread. Closing a socket with unread input resets
        // the connection, which can destroy the answer before the client reads it: end the
        // sending side now and let the reader discard the rest until the client closes.
        ::shutdown (connection.fd, SHUT_WR);
        connection.draining = true;
        connection.buffer.clear();
        connection.offset = 0;
        connection.deadline = Clock::now() + drainTime;
        return true;
    }
    if (!ok || connectionClosed || lastAllowed || closeAfterResponse)
        return false;

    // Kept alive: what is left over already belongs to the next request.
    connection.buffer.erase (0, connection.offset);
    connection.offset = 0;
    connection.requestStarted = !connection.buffer.empty();
    connection.deadline =
        Clock::now() +
        (connection.requestStarted ? readTimeout : Clock::duration (std::chrono::seconds (keep_alive_timeout_sec_)));
    return true;
}
} // namespace deze::platform
