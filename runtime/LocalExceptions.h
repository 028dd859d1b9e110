// Failures of the data logs and screen captures that the user asked for.
// The callers catch them and show their what() texts.
#pragma once

#include <exception>

class LocalExceptionNoUsbDrive : public std::exception {
public:
    const char* what() const noexcept override { return "No USB drive present"; }
};

class LocalExceptionMkdirFailure : public std::exception {
public:
    const char* what() const noexcept override { return "Failed to create directory"; }
};

class LocalExceptionFileCreateFailure : public std::exception {
public:
    const char* what() const noexcept override { return "Failed to create file"; }
};

class LocalExceptionNoProbe : public std::exception {
public:
    const char* what() const noexcept override { return "No probe connected"; }
};

// A data log asked to start while one runs; destination: the running log's
// (FileIoManager::Destination: 0 USB drive, 1 internal).
class LocalExceptionLogRunning : public std::exception {
public:
    explicit LocalExceptionLogRunning(int destination) : destination(destination) {}
    const char* what() const noexcept override { return "A data log is running"; }
    const int destination;
};
