#include "runtime/FileIoManager.h"

#include "console/Console.h"
#include "platform/Platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

namespace {

constexpr const char* kCountersName = "fileio";
constexpr const char* kUsbFolder = "/tvl4700";
constexpr const char* kUsbDevice = platform::path::kUsbDevice;

const char* fluxUnitText(int unit) {
    static const char* const texts[] = {"G", "T", "Oe", "A/m"};
    return unit >= 0 && unit < 4 ? texts[unit] : "";
}

const char* temperatureUnitText(int unit) {
    static const char* const texts[] = {"F", "C", "K"};
    return unit >= 0 && unit < 3 ? texts[unit] : "";
}

// True when format holds exactly one conversion of one floating-point value
// (flags, width, precision, 'l' at most) besides literal text and "%%".
bool isSingleFloatFormat(const std::string& format) {
    int conversions = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        ++i;
        while (i < format.size() && std::strchr("-+ #0", format[i]) && format[i] != '\0') ++i;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        if (i < format.size() && format[i] == '.') {
            ++i;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        }
        if (i < format.size() && format[i] == 'l') ++i;
        if (i >= format.size() || !std::strchr("fFeEgG", format[i]) || format[i] == '\0') return false;
        ++conversions;
    }
    return conversions == 1;
}

// The report format comes from the range table; a text that is not a
// single floating-point conversion is never handed to printf.
std::string formatValue(const std::string& format, double value) {
    char text[128];
    const char* safe = isSingleFloatFormat(format) ? format.c_str() : "%f";
    std::snprintf(text, sizeof text, safe, value);
    return text;
}

std::string formatNumber(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Creates a missing folder with search permission for everyone.
bool ensureFolder(const std::string& dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (mkdir(dir.c_str(), 0755) == 0) return true;
    return errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A mount point is used as a path below the layer's root: absolute and
// never climbing with "..".
bool isUsableMountPoint(const std::string& dir) {
    if (dir.empty() || dir[0] != '/') return false;
    std::size_t i = 0;
    while (i <= dir.size()) {
        std::size_t j = dir.find('/', i);
        if (j == std::string::npos) j = dir.size();
        if (dir.compare(i, j - i, "..") == 0 && j - i == 2) return false;
        i = j + 1;
    }
    return true;
}

// A plain file name of the internal log folder.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name.find('/') == std::string::npos &&
           name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

FileIoManager* FileIoManager::instance() {
    static FileIoManager* manager = new FileIoManager();
    return manager;
}

FileIoManager::FileIoManager() {
    platform::removeStaleTempFiles(platform::dataFile(kCountersName));   // left by a program killed mid-write
    loadCounters();
    countersRetryTimer.signalTimeout().connect(sigc::mem_fun(*this, &FileIoManager::onCountersRetry));
}

FileIoManager::~FileIoManager() {
    countersRetryTimer.stop();
    std::lock_guard<std::mutex> lock(logMutex);
    closeLog();
}

void FileIoManager::setDataLogSource(DataLogSource* s) { source.store(s); }

// ---------------------------------------------------------------- counters

void FileIoManager::loadCounters() {
    std::lock_guard<std::mutex> lock(countersMutex);
    std::ifstream in(platform::dataFile(kCountersName));
    std::string word;
    int value = 0;
    while (in >> word >> value) {
        if (word == "screenshotcounter:")
            screenCaptureCounter = value;
        else if (word == "datalogcounter:")
            dataLogCounter = value;
    }
}

// A file that cannot be written stays as it was; the counters stay dirty and
// the retry timer saves them again until a save succeeds, so a number in use
// is never handed out again after a restart.
bool FileIoManager::saveCounters() {
    return saveCountersWhen([] { return true; });
}

bool FileIoManager::saveCountersWhen(const std::function<bool()>& due) {
    const bool ok = countersSaveStatus.saveChangeUnder(due, [] {}, countersMutex, platform::dataFile(kCountersName), [this] {
        return "screenshotcounter: " + std::to_string(screenCaptureCounter) + "\n" +
               "datalogcounter: " + std::to_string(dataLogCounter) + "\n";
    });
    if (!ok) {
        std::lock_guard<std::mutex> lock(countersMutex);
        if (!countersRetryTimer.isActive()) countersRetryTimer.start();
    }
    return ok;
}

// Dirty while the last save failed (the failure is recorded before the next
// save of the file starts).
bool FileIoManager::saveCountersIfDirty() {
    return saveCountersWhen([this] { return countersSaveStatus.isFailing(); });
}

void FileIoManager::onCountersRetry() {
    if (saveCountersIfDirty()) countersRetryTimer.stop();
}

int FileIoManager::nextDataLogNumber() {
    std::lock_guard<std::mutex> lock(countersMutex);
    return ++dataLogCounter;
}

int FileIoManager::nextScreenCaptureNumber() {
    std::lock_guard<std::mutex> lock(countersMutex);
    return ++screenCaptureCounter;
}

// ---------------------------------------------------------------- USB drive

bool FileIoManager::findUsbDrive() {
    std::ifstream in(platform::resolve(platform::path::kMounts));
    if (!in) {
        console::print("Cannot open /proc/mounts for reading\n");
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, std::strlen(kUsbDevice), kUsbDevice) != 0) continue;
        char device[256] = "";
        char dir[256] = "";
        if (std::sscanf(line.c_str(), "%255s %255s", device, dir) != 2) continue;
        // "/dev/sdb10" begins with the name too, but is another partition.
        if (std::strcmp(device, kUsbDevice) != 0) continue;
        if (!isUsableMountPoint(dir)) return false;
        std::lock_guard<std::mutex> lock(mountMutex);
        mountPoint = dir;
        return true;
    }
    return false;
}

std::string FileIoManager::getMountPoint() const {
    std::lock_guard<std::mutex> lock(mountMutex);
    return mountPoint;
}

// ---------------------------------------------------------------- data logs

void FileIoManager::readChannels(DataLogChannel channels[3], bool present[3], bool& threeChannel) {
    DataLogSource* s = source.load();
    threeChannel = s ? s->isThreeChannelModel() : false;
    for (unsigned slot = 1; slot <= 3; ++slot) {
        channels[slot - 1] = DataLogChannel{};
        present[slot - 1] = s && s->readChannel(slot, channels[slot - 1]);
    }
}

// Called with the log lock held.
void FileIoManager::throwIfLogRuns() const {
    const int state = loggingState.load();
    if (state != kOff) throw LocalExceptionLogRunning(state == kLoggingToUsb ? kUsbDrive : kInternal);
}

void FileIoManager::startLogging(int destination, int status1, int status2, int status3) {
    // The channels are asked before the log lock is taken, so the lock is
    // never held while another model's code runs.
    DataLogChannel channels[3];
    bool present[3];
    bool threeChannel;
    readChannels(channels, present, threeChannel);

    {
        std::lock_guard<std::mutex> lock(logMutex);
        throwIfLogRuns();
        const int status[3] = {status1, status2, status3};
        bool any = false;
        for (int i = 0; i < 3; ++i) {
            const bool logged = status[i] == 2 && present[i];
            columns[i] = {logged, logged && channels[i].mode == 1, present[i] && channels[i].temperatureValid,
                          channels[i]};
            any = any || logged;
        }
        if (!any) throw LocalExceptionNoProbe();
        rowCount.store(0);
        logFailure.clear();
        ++logGeneration;
        lastStampMs = -1;
        openLogFile(destination);
        writeHeader(threeChannel);
        loggingState.store(destination == kUsbDrive ? kLoggingToUsb : kLoggingInternally);
        logToStop = true;
    }
    // Outside the log lock: a failed save is reported into the error queue.
    saveCounters();
    loggingStateChanged.emit();
}

void FileIoManager::startLoggingSingleChannel(int destination, int status2) {
    DataLogChannel channels[3];
    bool present[3];
    bool threeChannel;
    readChannels(channels, present, threeChannel);

    {
        std::lock_guard<std::mutex> lock(logMutex);
        throwIfLogRuns();
        if (status2 != 2 || !present[1]) throw LocalExceptionNoProbe();
        logFailure.clear();
        ++logGeneration;
        lastStampMs = -1;
        openLogFile(destination);
        rowCount.store(0);
        for (int i = 0; i < 3; ++i)
            columns[i] = {i == 1, i == 1 && channels[i].mode == 1, i == 1 && channels[i].temperatureValid,
                          channels[i]};
        writeHeader(false);
        loggingState.store(destination == kUsbDrive ? kLoggingToUsb : kLoggingInternally);
        logToStop = true;
    }
    saveCounters();
    loggingStateChanged.emit();
}

std::string FileIoManager::makeUsbFolder(const std::string& mount, const std::string& sub) {
    const std::string folder = platform::resolve(mount + kUsbFolder + sub);
    if (!ensureFolder(platform::resolve(mount + kUsbFolder)) || !ensureFolder(folder))
        throw LocalExceptionMkdirFailure();
    return folder;
}

// The number is used up even when the image cannot be written; it reaches
// the counters file with the next save.
std::string FileIoManager::writeScreenCapture(const std::function<bool(std::FILE*)>& write) {
    const std::string folder = makeUsbFolder(getMountPoint(), "/screens");

    char fileName[32];
    std::snprintf(fileName, sizeof fileName, "/scrn%04d.jpg", nextScreenCaptureNumber());
    std::string file = folder + fileName;
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) throw LocalExceptionFileCreateFailure();
    bool written = write(out);
    if (std::fclose(out) != 0) written = false;
    if (!written) {
        console::printError("FileIoManager::writeScreenCapture: cannot write %s\n", file.c_str());
        unlink(file.c_str());
        throw LocalExceptionFileCreateFailure();
    }
    saveCounters();
    return std::string(kUsbFolder) + "/screens" + fileName;
}

// Called with the log lock held.  The number is used up even when the
// start fails; it reaches the counters file with the next save (the start
// saves it once the log runs).
void FileIoManager::openLogFile(int destination) {
    char fileName[32];
    std::snprintf(fileName, sizeof fileName, "/data%04d.csv", nextDataLogNumber());
    std::string name;
    std::string file;
    if (destination == kUsbDrive) {
        if (!findUsbDrive()) throw LocalExceptionNoUsbDrive();
        name = std::string(kUsbFolder) + "/data" + fileName;
        file = makeUsbFolder(getMountPoint(), "/data") + fileName;
    } else {
        name = std::string("/datalogs") + fileName;   // below the web server's root
        file = platform::resolve(std::string(platform::path::kDatalogDir) + fileName);
    }
    logName = name;
    logFile = file;
    closeLog();
    logFd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (logFd < 0) throw LocalExceptionFileCreateFailure();
    logSize = 0;
}

std::string FileIoManager::headerColumns(unsigned slot, bool threeChannel) const {
    const std::string prefix = threeChannel ? "CH" + std::to_string(slot) + " " : "";
    const Columns& c = columns[slot - 1];
    std::string text = prefix + "Flux " + fluxUnitText(c.units.fluxUnits) + ' ' + (c.units.mode != 0 ? "AC," : "DC,");
    if (c.frequency) text += prefix + (c.units.timeUnits == 1 ? "Period Sec" : "Freq Hz") + ',';
    if (c.temperature) text += prefix + "Temp " + temperatureUnitText(c.units.temperatureUnits) + ',';
    return text;
}

// Called with the log lock held, the file just opened.  A header that cannot
// be written fails the start: the empty file goes again.
void FileIoManager::writeHeader(bool threeChannel) {
    std::string header = "Timestamp,";
    for (unsigned slot = 1; slot <= 3; ++slot)
        if (columns[slot - 1].logged) header += headerColumns(slot, threeChannel);
    if (appendToLog(header + '\n')) return;
    closeLog();
    unlink(logFile.c_str());
    throw LocalExceptionFileCreateFailure();
}

// Called with the log lock held.  Each line goes out in write calls of its
// own, straight to the file (no buffer to flush later); a line that does not
// go out whole is cut off again, so the file only ever holds whole lines.
bool FileIoManager::appendToLog(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(logFd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            if (done > 0 && ftruncate(logFd, logSize) == 0) lseek(logFd, logSize, SEEK_SET);
            errno = error;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    logSize += static_cast<off_t>(text.size());
    return true;
}

bool FileIoManager::writeRow(const DataLogRow& row) {
    if (loggingState.load() == kOff) return false;
    bool closed = false;
    bool failed = false;
    unsigned failedGeneration = 0;
    int failedDestination = kInternal;
    std::string failedLog;
    std::string reason;
    {
        std::lock_guard<std::mutex> lock(logMutex);
        if (loggingState.load() == kOff || logFd < 0) return false;
        const DataLogRow fresh = newReadings(row);
        // A row of empty columns says nothing: every card lost, every
        // probe getting ready.
        if (!hasReading(fresh)) return false;
        // Stamped here, where the rows' order is decided.
        const long long stamp = nextStampMs(row.agoNs);
        if (appendToLog(formatRow(stampText(stamp), fresh))) {
            lastStampMs = stamp;
            noteWritten(fresh, rowCount.load());
            closed = rowCount.fetch_add(1) + 1 >= kMaxRows;
            if (closed) closeLog();
        } else {
            // Counted rows are rows in the file: this one is not.
            failed = true;
            reason = SaveStatus::errorText(errno);
            failedDestination = loggingState.load() == kLoggingToUsb ? kUsbDrive : kInternal;
            failedLog = logName;
            failedGeneration = logGeneration;
            closeLog();
            closed = true;
        }
    }
    if (failed) {
        // The reason is given to those who ask (getLogFailure) once the
        // failure's listeners have run: whoever sees it finds the error
        // they queued.  Not when another log has started meanwhile.
        logFailed.emit(failedDestination, failedLog, reason);
        std::lock_guard<std::mutex> lock(logMutex);
        if (logGeneration == failedGeneration) logFailure = reason;
    }
    if (closed) loggingStateChanged.emit();
    return !failed;
}

long long FileIoManager::nextStampMs(long long agoNs) const {
    const WallClock clock = wallClock.load();
    const struct timespec now = clock ? clock() : platform::nowTimespec();
    const long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec - std::max(agoNs, 0LL);
    const long long moment = ns >= 0 ? ns / 1000000 : (ns - 999999) / 1000000;
    if (lastStampMs < 0 || moment > lastStampMs || lastStampMs - moment >= kClockSetBackMs) return moment;
    return lastStampMs + 1;
}

// "2024-05-01 12:34:56.789" in local time.
std::string FileIoManager::stampText(long long ms) {
    const long long seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const std::time_t t = static_cast<std::time_t>(seconds);
    tzset();
    struct tm local;
    localtime_r(&t, &local);
    char clock[80];
    std::strftime(clock, sizeof clock, "%Y-%m-%d %H:%M:%S", &local);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%s.%03lld", clock, ms - seconds * 1000);
    return stamp;
}

namespace {
// The entry of a unit's column, or null for a unit that names none.
template <class T, std::size_t N>
const T* inUnit(const T (&values)[N], int unit) {
    return unit >= 0 && static_cast<std::size_t>(unit) < N ? &values[unit] : nullptr;
}
}  // namespace

namespace {
// A reading a channel's columns take: one of the kind they were made for.
bool takesReading(const DataLogReading& r, int columnMode) { return r.present && r.mode == columnMode; }
}  // namespace

DataLogRow FileIoManager::newReadings(const DataLogRow& row) const {
    DataLogRow fresh = row;
    const int rowIndex = rowCount.load();
    for (int i = 0; i < 3; ++i) {
        DataLogReading& r = fresh.channels[i];
        const Columns& c = columns[i];
        if (!r.present || r.number == 0 || r.number != c.lastReading) continue;
        const bool again = r.keepsPace && !c.repeated && c.lastRow == rowIndex - 1;
        if (!again) r.present = false;
    }
    return fresh;
}

void FileIoManager::noteWritten(const DataLogRow& row, int rowIndex) {
    for (int i = 0; i < 3; ++i) {
        const DataLogReading& r = row.channels[i];
        Columns& c = columns[i];
        if (!c.logged || !takesReading(r, c.units.mode)) continue;
        c.repeated = r.number == c.lastReading;
        c.lastReading = r.number;
        c.lastRow = rowIndex;
    }
}

bool FileIoManager::hasReading(const DataLogRow& row) const {
    for (int i = 0; i < 3; ++i)
        if (columns[i].logged && takesReading(row.channels[i], columns[i].units.mode)) return true;
    return false;
}

// Called with the log lock held (the columns).
std::string FileIoManager::formatRow(const std::string& stamp, const DataLogRow& row) const {
    std::string text = stamp + ",";
    for (int i = 0; i < 3; ++i) {
        const Columns& c = columns[i];
        if (!c.logged) continue;
        const DataLogReading& r = row.channels[i];
        // A channel without a reading (it went away, its probe is getting
        // ready, it zeroes), or with one of the other kind than its column's,
        // keeps its columns, empty.
        const bool present = takesReading(r, c.units.mode);
        const double* flux = inUnit(r.flux, c.units.fluxUnits);
        if (present && flux) text += formatValue(r.fluxFormat[c.units.fluxUnits], *flux);
        text += ',';
        if (c.frequency) {
            const double* frequency = inUnit(r.frequency, c.units.timeUnits);
            if (present && r.frequencyValid && frequency)
                text += formatNumber(c.units.timeUnits != 0 ? "%1.8f" : "%5.1f", *frequency);
            text += ',';
        }
        if (c.temperature) {
            const double* temperature = inUnit(r.temperature, c.units.temperatureUnits);
            if (present && r.temperatureValid && temperature) text += formatNumber("%3.1f", *temperature);
            text += ',';
        }
    }
    return text + '\n';
}

// Called with the log lock held.
void FileIoManager::closeLog() {
    loggingState.store(kOff);
    if (logFd >= 0) ::close(logFd);
    logFd = -1;
}

std::string FileIoManager::getLogFailure() const {
    std::lock_guard<std::mutex> lock(logMutex);
    return logFailure;
}

std::string FileIoManager::stopLogging() {
    std::string name;
    {
        std::lock_guard<std::mutex> lock(logMutex);
        closeLog();
        if (logToStop) name = logName;
        logToStop = false;
    }
    loggingStateChanged.emit();
    return name;
}

void FileIoManager::discardLog() {
    {
        std::lock_guard<std::mutex> lock(logMutex);
        if (loggingState.load() == kOff) return;
        closeLog();
        logToStop = false;
        unlink(logFile.c_str());
    }
    loggingStateChanged.emit();
}

// The open log file's device and inode: a link to the log is not the log.
bool FileIoManager::isRunningLogFile(const std::string& file) const {
    if (loggingState.load() == kOff || logFd < 0) return false;
    struct stat running;
    struct stat other;
    return fstat(logFd, &running) == 0 && lstat(file.c_str(), &other) == 0 && running.st_dev == other.st_dev &&
           running.st_ino == other.st_ino;
}

// Under the log lock, so that no log starts or stops between the look and
// the removal.
bool FileIoManager::deleteInternalLog(int destination, const std::string& fileName, bool* keptRunning) {
    if (keptRunning) *keptRunning = false;
    if (destination != kInternal) return false;
    if (!isPlainFileName(fileName)) return false;
    std::string file = platform::resolve(std::string(platform::path::kDatalogDir) + "/" + fileName);
    std::lock_guard<std::mutex> lock(logMutex);
    if (isRunningLogFile(file)) {
        if (keptRunning) *keptRunning = true;
        return false;
    }
    return unlink(file.c_str()) == 0;
}

std::string FileIoManager::deleteAllInternalLogs() {
    const std::string folder = platform::resolve(platform::path::kDatalogDir);
    std::lock_guard<std::mutex> lock(logMutex);
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name[0] != '.' && name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    std::string kept;
    for (const std::string& name : names) {
        const std::string file = folder + "/" + name;
        struct stat info;
        if (lstat(file.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
        if (isRunningLogFile(file))
            kept = name;
        else
            unlink(file.c_str());
    }
    return kept;
}
