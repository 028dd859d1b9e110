// Server ports and addresses of the PC build: per-sandbox ports, port 0
// announced, loopback only, what a port that another program holds is
// reported as.
#include "platform/Network.h"
#include "support/TestSupport.h"

#include <netinet/in.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using testsupport::readFile;
using testsupport::writeFile;

TEST(NetworkTest, PortsComeFromTheSandboxOrTheDefaults) {
    testsupport::TempSandbox sandbox;
    EXPECT_EQ(platform::tcpPort(platform::Service::Scpi), 5024);
    EXPECT_EQ(platform::tcpPort(platform::Service::Json), 6001);

    struct Case { const char* text; int scpi; int json; };
    const Case cases[] = {
        {"scpi: 15024\njson: 16001\n", 15024, 16001},
        {"json: 0\n", 5024, 0},
        {"scpi: 70000\njson: x\n", 5024, 6001},      // out of range, not a number
        {"scpi:-1\n", 5024, 6001},
    };
    for (const Case& c : cases) {
        writeFile(sandbox.path() + "/ports.conf", c.text);
        EXPECT_EQ(platform::tcpPort(platform::Service::Scpi), c.scpi) << c.text;
        EXPECT_EQ(platform::tcpPort(platform::Service::Json), c.json) << c.text;
    }
}

TEST(NetworkTest, ListensOnLoopbackAndAnnouncesItsPortInTheSandbox) {
    testsupport::TempSandbox sandbox;
    EXPECT_EQ(platform::listenAddress(), static_cast<std::uint32_t>(INADDR_LOOPBACK));
    platform::announcePort(platform::Service::Json, 40123);
    const std::string file = platform::announcedPortFile(platform::Service::Json);
    EXPECT_EQ(file, sandbox.path() + "/run/ports/json");
    EXPECT_EQ(readFile(file), "40123\n");
    platform::withdrawAnnouncedPorts();   // what this process announced is its own: none for the next test
}

// The program's stop removes what it announced, and only that.
TEST(NetworkTest, WithdrawRemovesThisProcesssAnnouncements) {
    testsupport::TempSandbox sandbox;
    platform::announcePort(platform::Service::Scpi, 40124);
    const std::string scpi = platform::announcedPortFile(platform::Service::Scpi);
    const std::string json = platform::announcedPortFile(platform::Service::Json);
    const std::string gpib = sandbox.path() + "/run/ports/gpib";   // another program's
    writeFile(json, "40125\n");                                    // not announced by this process
    writeFile(gpib, "40126\n");
    platform::withdrawAnnouncedPorts();
    EXPECT_FALSE(std::ifstream(scpi).good());
    EXPECT_EQ(readFile(json), "40125\n");
    EXPECT_EQ(readFile(gpib), "40126\n");
}

// A port another program holds: which port, and the sandbox's ports file
// as the way to run instruments side by side.
TEST(NetworkTest, APortTakenIsReportedWithTheSandboxsPortsFile) {
    testsupport::TempSandbox sandbox;
    const std::string scpi = platform::portTakenText(platform::Service::Scpi, 5024, INADDR_LOOPBACK);
    EXPECT_EQ(scpi,
              "SCPI: TCP port 5024 on 127.0.0.1 is taken by another program (another instrument on this machine?); "
              "trying again every second until it is free.\n"
              "  To run instruments side by side, give each sandbox its own ports: the line \"scpi: 0\" in " +
                  sandbox.path() + "/ports.conf takes a free port, announced in " + sandbox.path() +
                  "/run/ports/scpi.\n");
    const std::string json = platform::portTakenText(platform::Service::Json, 6001, INADDR_LOOPBACK);
    EXPECT_EQ(json.find("JSON: TCP port 6001 on 127.0.0.1 is taken"), 0u) << json;
    EXPECT_NE(json.find("\"json: 0\" in " + sandbox.path() + "/ports.conf"), std::string::npos) << json;
}

}  // namespace
