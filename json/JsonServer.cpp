/*
 * Accepts TCP clients on a listener thread and gives each one a JsonConnection. The two lists
 * liveConnections and closedConnections are shared between threads and guarded by
 * connectionsMutex. When a connection ends, its own thread calls onConnectionClosed, which moves
 * it from the live list to the closed list and wakes the listener through the eventfd. The
 * listener then deletes it in reapClosedConnections. stop() must join the listener before it shuts
 * down the connections that are left, waits for the live list to empty and frees them.
 */
#include "json/JsonServer.h"

#include "console/Console.h"
#include "json/JsonConnection.h"
#include "meter/MeterModel.h"
#include "platform/Network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

namespace {

// The prefix that perror prints for a failed bind; bindWhenFree is given the same text.
const char* const kBindFailure = "JsonServer::listenForConnections()";

}  // namespace

JsonServer::JsonServer() : JsonServer(Options()) {}

JsonServer::JsonServer(const Options& opts) : options(opts), acceptLines("the JSON listener") {
    if (options.port < 0) options.port = platform::tcpPort(platform::Service::Json);
    if (!options.addressSet) options.address = platform::listenAddress();
    // A limit of 0 or below would refuse every client, so it becomes 1.
    if (options.maxConnections < 1) options.maxConnections = 1;
    meter = options.meter ? options.meter : MeterModel::instance();
    // If eventfd fails, wakeFd stays -1: wakeListener then writes nothing, and poll skips a
    // negative descriptor.
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

JsonServer::~JsonServer() {
    // stop() needs wakeFd to wake the listener, so the descriptor is closed only after it returns.
    stop();
    if (wakeFd >= 0) close(wakeFd);
}

void JsonServer::start() {
    try {
        listenerThread = std::thread(&JsonServer::listenForConnections, this);
    } catch (const std::system_error& e) {
        console::printError("JsonServer: no listener thread: %s\n", e.what());
    }
}

void JsonServer::stop() {
    // This is set before the wake so that the listener, once its poll returns, sees it and leaves
    // the loop.
    stopping = true;
    wakeListener();
    if (listenerThread.joinable()) listenerThread.join();

    // The listener has gone: close what is left here.
    std::vector<JsonConnection*> live;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        // The list is copied because connection threads erase themselves from it under this mutex
        // while shutdown() is called.
        live = liveConnections;
    }
    for (JsonConnection* c : live) c->shutdown();
    {
        std::unique_lock<std::mutex> lock(connectionsMutex);
        // After the listener is joined, nothing else reaps, so every connection is still in memory
        // until its thread has emitted closed.
        connectionsChanged.wait(lock, [this] { return liveConnections.empty(); });
    }
    reapClosedConnections();
}

int JsonServer::getConnectionCount() const {
    std::lock_guard<std::mutex> lock(connectionsMutex);
    return static_cast<int>(liveConnections.size());
}

int JsonServer::getFinishedCount() const {
    std::lock_guard<std::mutex> lock(connectionsMutex);
    return static_cast<int>(closedConnections.size());
}

void JsonServer::wakeListener() {
    if (wakeFd < 0) return;
    const std::uint64_t one = 1;
    ssize_t ignored = write(wakeFd, &one, sizeof one);
    (void)ignored;
}

void JsonServer::drainWake() {
    std::uint64_t count;
    // One read returns the eventfd's whole count and resets it to zero, so several wakes are
    // drained at once.
    ssize_t ignored = read(wakeFd, &count, sizeof count);
    (void)ignored;
}

bool JsonServer::openListener() {
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        console::printError("Error opening listener\n");
        return false;
    }
    // The address can be taken again at once: the server closes idle
    // connections itself, which leaves them waiting out their close on its
    // port, and a restart must not wait for them.  A port that another
    // program listens on is waited for.
    if (!platform::bindPort(listenFd, options.port, options.address)) {
        // printError may change errno, so it is saved and restored for perror.
        const int error = errno;
        console::printError("Error binding to socket\n");
        errno = error;
        console::perror(kBindFailure);
        // Waits the period or until a wake arrives; returning false once stopping is set makes
        // bindWhenFree give up.
        const auto wait = [this](std::chrono::milliseconds period) {
            pollfd wake{wakeFd, POLLIN, 0};
            poll(&wake, 1, static_cast<int>(period.count()));
            return !stopping;
        };
        if (error != EADDRINUSE ||
            !platform::bindWhenFree(listenFd, platform::Service::Json, options.port, options.address, wait,
                                    kBindFailure)) {
            close(listenFd);
            listenFd = -1;
            boundPort = -1;
            return false;
        }
    }
    listen(listenFd, 5);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // With port 0 the kernel picks the port, and getsockname reads back the one it chose.
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    boundPort = ntohs(addr.sin_port);
    platform::announcePort(platform::Service::Json, boundPort);
    return true;
}

void JsonServer::listenForConnections() {
    if (!openListener()) return;
    while (!stopping) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        // An interrupted poll only loops again; any other poll error ends the listener.
        if (ready < 0 && errno != EINTR) break;
        if (fds[1].revents) {
            drainWake();
            reapClosedConnections();
        }
        if (!stopping && (fds[0].revents & POLLIN)) acceptClient();
    }
    close(listenFd);
    listenFd = -1;
}

void JsonServer::acceptClient() {
    const int client = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        // These errors concern one client only, so the next accept is tried without a wait.
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) return;
        acceptLines.write(console::Stream::err, "Error accepting client connection\n");
        // The client waits in the backlog and the next accept fails alike
        // until descriptors come free: waits that grow, not a spin; a stop
        // ends the wait.
        pollfd wake{wakeFd, POLLIN, 0};
        // A wake, from a stop or a closing connection, cuts the wait short.
        poll(&wake, 1, static_cast<int>(acceptRetry.failed().count()));
        return;
    }
    acceptRetry.succeeded();
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        // Only this thread adds connections, so the count can only fall before the push below.
        if (static_cast<int>(liveConnections.size()) >= options.maxConnections) {
            acceptLines.write(console::Stream::out, "JsonServer: " + std::to_string(options.maxConnections) +
                                                        " clients connected, one more refused\n");
            close(client);
            return;
        }
    }
    JsonConnection* connection = new JsonConnection(client, *meter, options.idleTimeout);
    // The slot is connected before the thread starts, so no closed signal is emitted unheard.
    connection->signalClosed().connect(sigc::mem_fun(*this, &JsonServer::onConnectionClosed));
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        liveConnections.push_back(connection);
    }
    try {
        connection->start();
    } catch (const std::system_error& e) {
        console::printError("JsonServer: no thread for a client: %s\n", e.what());
        connection->shutdown();
        // After shutdown, recv returns 0, so the loop ends at once and emits closed. That moves
        // the connection to the closed list.
        connection->readRequests();   // closes the socket and parks the connection at once
    }
}

void JsonServer::onConnectionClosed(JsonConnection* connection) {
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        liveConnections.erase(std::remove(liveConnections.begin(), liveConnections.end(), connection),
                              liveConnections.end());
        closedConnections.push_back(connection);
    }
    connectionsChanged.notify_all();
    // The wake lets the listener free the connection now rather than at the next accept.
    wakeListener();
}

void JsonServer::reapClosedConnections() {
    std::vector<JsonConnection*> closed;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        closed.swap(closedConnections);
    }
    // Deleting happens outside the lock because the join may wait for the thread to finish
    // onConnectionClosed.
    for (JsonConnection* c : closed) delete c;   // joins its finished thread
}
