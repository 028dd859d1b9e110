// Where the program's TCP servers listen.  The instrument listens on every
// address at its fixed ports.  The PC build listens on the loopback address
// only, and its ports can be set per sandbox, so that several instruments run
// side by side (one sandbox each) and tests never need a fixed port.
//
// PC build: the optional sandbox file "ports.conf" holds lines
//   scpi: 5024
//   json: 6001
// A port of 0 lets the system pick a free one; the server then announces the
// port it got in the sandbox file "run/ports/scpi" (or ".../json"), one line.
//
// The servers' listeners allow an immediate bind after a restart (the
// connections of the run before may still wait out their close on the
// port).  A port that another program listens on is waited for: the console
// says which port is taken and what to do, and the bind is tried again
// every kPortRetry until it succeeds (bindWhenFree).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

enum class Service { Scpi, Json };

// The port the service listens on: 5024 (SCPI) and 6001 (JSON) unless the
// PC build's sandbox says otherwise.
int tcpPort(Service service);

// The IPv4 address servers bind to, in host byte order: INADDR_ANY on the
// instrument, INADDR_LOOPBACK in the PC build.
std::uint32_t listenAddress();

// Records the port a server has bound (PC build: the sandbox file named
// above, written atomically).  Nothing in the instrument build.
void announcePort(Service service, int port);
// Removes the announcements this process made (the program's stop).
void withdrawAnnouncedPorts();

// How often a server tries again to bind a port that another program holds.
constexpr std::chrono::milliseconds kPortRetry{1000};

// Binds a TCP socket to the address (host order) and port, with
// SO_REUSEADDR set: a port whose former connections wait out their close is
// taken at once, one that another socket listens on is not.  False with
// errno set when the bind fails.
bool bindPort(int socket, int port, std::uint32_t address);

// For a server whose bind failed because the port is taken (EADDRINUSE):
// says so on the console, with what to do, and tries to bind the socket
// again every kPortRetry until it succeeds (then says so too) or wait (which
// waits for the time given and returns false once the server stops) says to
// give up.  True when bound.  On another failure of the bind it reports it
// as perror does, with the prefix what, and returns false.
bool bindWhenFree(int socket, Service service, int port, std::uint32_t address,
                  const std::function<bool(std::chrono::milliseconds)>& wait, const char* what);

// The console's text for a port of the service that another program holds
// (a line or two, ending with a newline).
std::string portTakenText(Service service, int port, std::uint32_t address);

// The sandbox file that announcePort writes for the service ("" in the
// instrument build); for tests and scripts.
std::string announcedPortFile(Service service);

}  // namespace platform
