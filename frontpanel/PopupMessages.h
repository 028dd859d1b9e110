// The messages the main window shows in its pop-up (MessagePopup), in one
// place: the pop-up is checked against each of them.
#pragma once

#include <string>

namespace popupmessages {

extern const char* const kNoUsbDrive;
extern const char* const kUsbSaveFailed;
extern const char* const kUsbLogFailed;
extern const char* const kInternalLogFailed;
extern const char* const kInternalSaveFailed;
extern const char* const kNoProbe;
extern const char* const kUsbLogRunning;
extern const char* const kInternalLogRunning;
extern const char* const kTestingButtons;

// A log asked to start while another runs (FileIoManager::Destination of
// the running one).
const char* logRunning(int destination);
// A USB log stopped: its name below the drive ("/tvl4700/data/data0001.csv").
std::string usbLogSaved(const std::string& logName);
// An internal log stopped: its file's name alone ("data0001.csv").
std::string internalLogSaved(const std::string& fileName);
// A screen capture written: its name below the drive.
std::string captureSaved(const std::string& name);

}  // namespace popupmessages
