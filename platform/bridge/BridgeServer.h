#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace deze::platform
{
/** cpp-httplib's server with its own connection handling, so that slow or idle clients can
    neither starve the handlers nor hold up closing.

    - One reader thread waits for the headers of every connection at once; a connection takes
      a worker only once its headers have arrived whole. Clients that drip their headers, or
      never send any, cost a socket and nothing else.
    - A request's headers must arrive within the read time-out (set_read_timeout) of its first
      byte, and its body within the read time-out of the start of its handling; an idle
      connection is closed after the keep-alive time-out (set_keep_alive_timeout). A client
      that misses a deadline is disconnected without an answer. Writes wait at most the write
      time-out (set_write_timeout) for the client to read.
    - close() cuts every connection and returns once the handlers have returned: it never
      waits for a client.
    - Requests can be sorted into lanes, each with workers of its own: handlers that wait
      long in one lane (native calls that download, event streams) never hold up the
      requests of another (the page's own files).

    Configure it and add the handlers as for httplib::Server, then bind, run
    listen_after_bind() on a thread of the owner's, and call close() before joining that
    thread. */
class BridgeServer : public httplib::Server
{
public:
    /** Picks the lane of a request from its method and target (as sent, query included);
        a lane past the last is taken as the last. Called on the reader thread. */
    using LaneOfRequest = std::function<size_t (const std::string& method, const std::string& target)>;

    /** workerCount: threads that run handlers (each open event stream holds one); one lane. */
    explicit BridgeServer (size_t workerCount = 16, size_t maxWaitingConnections = 256);

    /** One lane per entry of workersPerLane (at least one worker each); laneOf sorts the
        requests (every request goes to lane 0 without it). */
    BridgeServer (const std::vector<size_t>& workersPerLane, LaneOfRequest laneOf, size_t maxWaitingConnections = 256);
    ~BridgeServer() override;

    /** Stops listening, disconnects every client and joins the server's own threads. Any
        thread but a worker; blocks until running handlers return (the owner first makes its
        handlers give up their waits) and at most half a second for answers still being
        written, never for a client to send. The thread running listen_after_bind() returns
        soon after. */
    void close();

    /** Called by a handler: the response says "Connection: close", and the connection ends
        once it has been written (for refused requests whose body is left unread; the unread
        input is discarded until the client closes, briefly, on the reader thread). Worker
        thread. */
    static void closeConnectionAfterResponse (httplib::Response& response);

    /** Largest header block of one request, in bytes; a longer one is cut off unanswered. */
    static constexpr size_t maxHeaderBytes = 64 * 1024;

private:
    struct Connection;
    using ConnectionPtr = std::unique_ptr<Connection>;

    bool process_and_close_socket (socket_t sock) override;

    void adopt (ConnectionPtr connection);
    void readHeaders();
    void serveRequests (size_t lane);
    size_t laneOf (const Connection& connection) const;
    bool serve (Connection& connection);
    void wake();

    const size_t maxWaiting;
    const LaneOfRequest sortIntoLane;

    std::mutex mutex;
    std::condition_variable readyChanged, servingChanged;
    bool stopping = false;
    std::vector<ConnectionPtr> incoming;          // new or kept-alive connections for the reader
    std::vector<std::deque<ConnectionPtr>> ready; // per lane: headers complete, waiting for a worker
    std::set<int> serving;                        // sockets a worker is handling now
    int wakePipe[2] = {-1, -1};

    std::thread reader;
    std::vector<std::thread> workers;
};
} // namespace deze::platform
