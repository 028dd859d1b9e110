// canbus-send <interface> <can_id>#{data}: sends one frame.
// canbus-send <interface> -: sends the frames read from standard input, one a
// line, each as it comes (a script that must put a frame on the bus at a
// moment starts the program once, ahead of that moment).
#include "can/CANinterface.h"
#include "platform/CanTransport.h"
#include "platform/Platform.h"
#include "tools/canbus/FrameText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

void usage() {
    std::fprintf(stderr,
                 "Usage: canbus-send [-sandbox DIR] [-socketcan] <interface> <can_id>#{data}\n"
                 "       canbus-send [-sandbox DIR] [-socketcan] <interface> -\n"
                 "  <can_id>: 3 hex digits (standard frame) or 8 (extended frame)\n"
                 "  {data}:   0..8 bytes as hex pairs, optionally separated by '.'\n"
                 "            or R for a remote request\n"
                 "  -: the frames from standard input, one a line, each sent as it comes\n"
                 "  -socketcan: the kernel's SocketCAN interface, not the emulated bus\n"
                 "Examples: canbus-send vcan0 16A#   canbus-send vcan0 320#3F80000000\n");
}

// Sends one frame through the CAN layer's send path, so a busy bus is retried
// with its back-off instead of failing at once; false when it was not sent.
bool send(CANinterface& can, const char* text) {
    can_frame frame;
    if (!canbus::parseFrame(text, frame)) {
        std::fprintf(stderr, "Wrong CAN frame format: %s\n", text);
        return false;
    }
    const int result = can.sendFrame(&frame);
    // A positive result: the bus stayed full through every try.  Other
    // failures were reported by the CAN layer.
    if (result > 0) std::fprintf(stderr, "write: %s\n", std::strerror(ENOBUFS));
    return result == 0;
}

// The frames of standard input, one a line; a line that is not a frame is
// reported and skipped.  True when every frame was sent.
bool sendLines(CANinterface& can) {
    bool sent = true;
    char line[128];
    while (std::fgets(line, sizeof line, stdin)) {
        line[std::strcspn(line, "\r\n")] = '\0';
        if (line[0] != '\0') sent = send(can, line) && sent;
    }
    return sent;
}

}  // namespace

int main(int argc, char** argv) {
    argc = platform::consumeSandboxOption(argc, argv);
    if (argc != 3) {
        usage();
        return 1;
    }
    const bool fromInput = std::strcmp(argv[2], "-") == 0;
    can_frame frame;
    if (!fromInput && !canbus::parseFrame(argv[2], frame)) {
        std::fprintf(stderr, "Wrong CAN frame format: %s\n", argv[2]);
        usage();
        return 1;
    }
    auto bus = platform::openCanTransport(argv[1]);
    if (!bus->valid()) return 1;
    CANinterface can(std::move(bus));
    return (fromInput ? sendLines(can) : send(can, argv[2])) ? 0 : 1;
}
