/*
 * Chooses the TCP port and address for the SCPI and JSON servers, and records which port each one
 * bound. In the PC build, tcpPort reads the sandbox's ports.conf, and announcePort writes the
 * bound port to a sandbox file. announcePort also sets a per-service flag; withdrawAnnouncedPorts
 * clears it and removes only the files this process wrote. bindPort sets SO_REUSEADDR before
 * binding, and bindWhenFree reports the taken port once, then retries bindPort after each wait
 * that returns true.
 */
#include "platform/Network.h"

#include "console/Console.h"
#include "platform/Platform.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace platform {

namespace {

const char* serviceName(Service service) { return service == Service::Scpi ? "scpi" : "json"; }
const char* serviceTitle(Service service) { return service == Service::Scpi ? "SCPI" : "JSON"; }
int defaultPort(Service service) { return service == Service::Scpi ? 5024 : 6001; }

// The services this process has announced.
std::atomic<bool> announced[2] = {{false}, {false}};
// Index 0 holds SCPI and 1 holds JSON; any other Service value maps to 1.
std::atomic<bool>& announcedFlag(Service service) { return announced[service == Service::Scpi ? 0 : 1]; }

}  // namespace

int tcpPort(Service service) {
    if (isInstrumentBuild()) return defaultPort(service);
    std::ifstream in(sandboxRoot() + "/ports.conf");
    const std::string key = std::string(serviceName(service)) + ":";
    std::string line;
    while (std::getline(in, line)) {
        // Only lines that begin with exactly "scpi:" or "json:" count, and the first one with a
        // usable number wins; for "json: 0", strtol skips the space and yields port 0.
        if (line.compare(0, key.size(), key) != 0) continue;
        char* end = nullptr;
        const char* digits = line.c_str() + key.size();
        long port = std::strtol(digits, &end, 10);
        // A line with no digits or a value outside 0..65535 is skipped and the search goes on; a
        // missing file reads no lines and falls back to the default.
        if (end != digits && port >= 0 && port <= 65535) return static_cast<int>(port);
    }
    return defaultPort(service);
}

std::uint32_t listenAddress() { return isInstrumentBuild() ? INADDR_ANY : INADDR_LOOPBACK; }

std::string announcedPortFile(Service service) {
    if (isInstrumentBuild()) return "";
    return sandboxRoot() + "/run/ports/" + serviceName(service);
}

void announcePort(Service service, int port) {
    if (isInstrumentBuild()) return;
    makeDirs(sandboxRoot() + "/run/ports");
    // Left by a program killed while it announced the service.
    removeStaleTempFiles(announcedPortFile(service));
    // The flag is set only after the write succeeds, so withdrawAnnouncedPorts never unlinks a
    // file this process did not write.
    if (writeFileAtomic(announcedPortFile(service), std::to_string(port) + "\n")) announcedFlag(service) = true;
}

void withdrawAnnouncedPorts() {
    for (Service service : {Service::Scpi, Service::Json})
        if (announcedFlag(service).exchange(false)) unlink(announcedPortFile(service).c_str());
}

bool bindPort(int socket, int port, std::uint32_t address) {
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(address);
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    return ::bind(socket, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
}

std::string portTakenText(Service service, int port, std::uint32_t address) {
    in_addr where{};
    where.s_addr = htonl(address);
    // The text stays "?" when inet_ntop fails.
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &where, text, sizeof text);
    std::string message = std::string(serviceTitle(service)) + ": TCP port " + std::to_string(port) + " on " + text +
                          " is taken by another program";
    if (isInstrumentBuild()) return message + "; trying again every second until it is free\n";
    const std::string name = serviceName(service);
    return message + " (another instrument on this machine?); trying again every second until it is free.\n" +
           "  To run instruments side by side, give each sandbox its own ports: the line \"" + name +
           ": 0\" in " + sandboxRoot() + "/ports.conf takes a free port, announced in " +
           announcedPortFile(service) + ".\n";
}

bool bindWhenFree(int socket, Service service, int port, std::uint32_t address,
                  const std::function<bool(std::chrono::milliseconds)>& wait, const char* what) {
    // Written once, before any retry, not on each failed attempt.
    console::write(console::Stream::err, portTakenText(service, port, address));
    // Waiting comes first, so the first retry follows the caller's failed bind by kPortRetry; a
    // false return gives up without another message.
    while (wait(kPortRetry)) {
        if (bindPort(socket, port, address)) {
            console::print("%s: TCP port %d is free now: listening\n", serviceTitle(service), port);
            return true;
        }
        // errno comes from the bind that just failed; any cause other than the port being taken
        // ends the retries.
        if (errno != EADDRINUSE) {
            console::perror(what);
            return false;
        }
    }
    return false;
}

}  // namespace platform
