/*
 * Defines the fixed texts the pop-up shows and builds the ones that name a file. Each "\n" starts
 * a new line in the pop-up, which adds its own Enter prompt below the text.
 */
#include "frontpanel/PopupMessages.h"

namespace popupmessages {

const char* const kNoUsbDrive = "Please insert USB drive\nand try again.";
const char* const kUsbSaveFailed = "Unable to save file to\nUSB drive.";
const char* const kUsbLogFailed = "Data logging stopped.\nUnable to save file to\nUSB drive.";
const char* const kInternalLogFailed = "Data logging stopped.\nUnable to save file to\ninternal drive.";
const char* const kInternalSaveFailed = "Unable to save file to\ninternal drive.";
const char* const kNoProbe = "No probe connected.";
const char* const kUsbLogRunning = "Logging to USB drive.\nStop it first.";
const char* const kInternalLogRunning = "Logging to internal drive.\nStop it first.";
const char* const kTestingButtons = "Testing Buttons";

// Only 0 picks the USB text; any other value, such as 1 or -1, picks the internal-drive text.
const char* logRunning(int destination) { return destination == 0 ? kUsbLogRunning : kInternalLogRunning; }

std::string usbLogSaved(const std::string& logName) { return "Log saved to " + logName + "\non USB drive."; }

std::string internalLogSaved(const std::string& fileName) {
    // The name goes in unchanged, so a long name widens the first line, and the pop-up grows to
    // fit it.
    return "Log saved to " + fileName + "\non internal drive.\nTo view, download via web interface.";
}

std::string captureSaved(const std::string& name) { return "Saved to " + name + "\non USB drive."; }

}  // namespace popupmessages
