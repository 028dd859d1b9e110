/*
 * Shared helpers for the test programs: reading and writing files, catching standard error in a
 * temporary file, holding a loopback port, running child processes, polling for a condition, and
 * scoping environment variables, the time zone and resource limits. TempSandbox makes a folder
 * under /tmp, points the platform's sandbox root at it for its lifetime and puts the previous root
 * back at its end. Each sandbox holds an owner file ("pid start") and sits in a process-wide list
 * that an atexit handler empties. That lets a later program's sweep remove only the folders whose
 * owner has ended, even when their destructors never ran.
 */
#include "TestSupport.h"

#include "platform/Platform.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace testsupport {

// A path that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

StderrCapture::StderrCapture() {
    // When mkstemp fails, file stays empty and nothing is redirected, so text() returns "".
    char name[] = "/tmp/tvl-stderr-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return;
    file = name;
    // Flushed first, so output buffered before the capture goes to the real standard error and not
    // into the file.
    std::fflush(stderr);
    // The old standard error is kept in saved for the destructor; fd itself is closed once
    // descriptor 2 refers to the file.
    saved = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

StderrCapture::~StderrCapture() {
    if (saved >= 0) {
        // Output written during the capture reaches the file before descriptor 2 is put back.
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
    if (!file.empty()) ::unlink(file.c_str());
}

// Rereads the whole file on each call, so it sees everything written to descriptor 2 so far, by
// any thread.
std::string StderrCapture::text() const { return file.empty() ? std::string() : readFile(file); }

bool StderrCapture::waitFor(const std::string& wanted, std::chrono::milliseconds deadline) const {
    return waitUntil([&] { return text().find(wanted) != std::string::npos; }, deadline);
}

// Binds loopback with sin_port left 0, so the kernel picks a free port; listen keeps it taken
// until release(), and getsockname reads the chosen number back.
PortHolder::PortHolder() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        // On any failure the socket is closed and number keeps its default.
        release();
        return;
    }
    number = ntohs(a.sin_port);
}

void PortHolder::release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads whitespace-separated key-value pairs; the last pair with the key wins, and a missing key
// gives "". Example: "a 1 b 2 a 3" with key "a" gives "3".
std::string settingIn(const std::string& path, const std::string& key) {
    std::istringstream in(readFile(path));
    std::string k, v, found;
    while (in >> k >> v)
        if (k == key) found = v;
    return found;
}

void writeFile(const std::string& path, const std::string& text) {
    const std::string::size_type slash = path.rfind('/');
    // Parent folders are made first: "/tmp/x/y.txt" makes "/tmp/x"; a file directly under "/"
    // (slash at 0) needs none.
    if (slash != std::string::npos && slash > 0) platform::makeDirs(path.substr(0, slash));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

namespace {

constexpr const char* kSandboxPrefix = "/tmp/tvl-test-";
constexpr const char* kOwnerFile = ".tvl-test-owner";

// A process's start time (clock ticks after boot, field 22 of its stat
// line), so that a pid used again by another process is not taken for the
// owner; "" when there is no such process.
std::string processStart(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may itself hold spaces or ')', so fields are counted after
    // the last ')', where field 3 begins.
    const std::string::size_type close = stat.rfind(')');
    if (close == std::string::npos) return "";
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) return field;
    return "";
}

// What a sandbox's owner file says for this process: "pid start".
std::string ownerLine() {
    const pid_t self = getpid();
    return std::to_string(self) + " " + processStart(self) + "\n";
}

// Whether the owner named by the text of an owner file has ended.
bool ownerGone(const std::string& owner) {
    std::istringstream in(owner);
    long pid = 0;
    std::string start;
    if (!(in >> pid >> start) || pid <= 0) return false;  // not written yet, or not ours: left alone
    // A process that no longer exists gives "", which differs from any recorded start.
    return processStart(pid_t(pid)) != start;
}

// The sandboxes this process made and has not removed yet, for the ends
// that skip the destructors (exit() from a library).
std::mutex liveMutex;
std::vector<std::string>& liveSandboxes() {
    // Never deleted, so the list is still there when removeLiveSandboxes runs at exit, whatever
    // order static objects are destroyed in.
    static std::vector<std::string>* live = new std::vector<std::string>;  // used by the exit handler
    return *live;
}
// The pid that registered the exit handler; set once per process.
pid_t liveOwner = 0;

void removeLiveSandboxes() {
    std::lock_guard<std::mutex> lock(liveMutex);
    if (getpid() != liveOwner) return;  // a forked child leaves its parent's sandboxes alone
    for (const std::string& root : liveSandboxes()) {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    liveSandboxes().clear();
}

void addLiveSandbox(const std::string& root) {
    static std::once_flag once;
    std::call_once(once, [] {
        // The handler is registered on the first sandbox only, however many are made.
        liveOwner = getpid();
        std::atexit(removeLiveSandboxes);
    });
    std::lock_guard<std::mutex> lock(liveMutex);
    // In a forked child getpid differs, so its sandboxes are not recorded for the parent's
    // handler.
    if (getpid() == liveOwner) liveSandboxes().push_back(root);
}

void dropLiveSandbox(const std::string& root) {
    std::lock_guard<std::mutex> lock(liveMutex);
    auto& live = liveSandboxes();
    live.erase(std::remove(live.begin(), live.end(), root), live.end());
}

}  // namespace

void removeStaleSandboxes() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
        const std::string path = entry.path().string();
        if (path.rfind(kSandboxPrefix, 0) != 0) continue;
        std::error_code statError;
        // symlink_status: a link named with the prefix is not followed into another folder.
        if (!fs::is_directory(fs::symlink_status(entry.path(), statError))) continue;
        const std::string owner = readFile(path + "/" + kOwnerFile);
        // An empty owner file is a sandbox still being made, or one not written by these tests;
        // either way it is left.
        if (owner.empty() || !ownerGone(owner)) continue;
        // Test programs that start side by side sweep at once: the one whose
        // rename wins removes the folder alone, so two removals never cut
        // each other short and the stale name is gone as soon as one wins.
        // The new name keeps the prefix and the owner line, so a sweeper
        // that ends half-way is finished by the next.
        static std::atomic<unsigned> swept{0};
        // The pid keeps names apart across programs and the counter within one, e.g.
        // "/tmp/tvl-test-swept-4321-0".
        const std::string claimed =
            std::string(kSandboxPrefix) + "swept-" + std::to_string(getpid()) + "-" + std::to_string(swept++);
        // A failed rename means another sweeper has claimed the folder or it is already gone.
        if (::rename(path.c_str(), claimed.c_str()) != 0) continue;
        std::error_code removeError;
        fs::remove_all(claimed, removeError);
    }
}

TempSandbox::TempSandbox(bool fillFromTemplate) {
    // Once per test program: what programs before it left when they ended
    // abruptly (a kill, a time-out) goes first.
    static std::once_flag swept;
    std::call_once(swept, removeStaleSandboxes);
    char tmpl[] = "/tmp/tvl-test-XXXXXX";
    const char* made = mkdtemp(tmpl);
    root = made ? made : "/tmp/tvl-test-failed";
    if (made) {
        // The owner line goes in before anything else, so a sweep by another program skips this
        // folder only while its owner lives.
        writeFile(root + "/" + kOwnerFile, ownerLine());
        addLiveSandbox(root);
    }
    if (fillFromTemplate) {
        fs::path src = fs::path(TVL_SOURCE_DIR) / "data" / "sandbox";
        std::error_code ec;
        fs::copy(src, root, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    }
    // Made after the copy, so these folders exist whether or not the template holds them.
    for (const char* d : {"var/lib/tarvel", "var/www/datalogs", "run/tvl", "media/usb", "dev", "proc"})
        fs::create_directories(fs::path(root) / d);
    platform::markSandbox(root);
    // The outer root is saved, so nested sandboxes restore it in turn.
    previous = platform::sandboxRoot();
    platform::setSandboxRoot(root);
}

TempSandbox::~TempSandbox() {
    // The root is restored before the folder is removed, so the platform never points at a deleted
    // folder.
    platform::setSandboxRoot(previous);
    // Only ever a folder this fixture made under /tmp.
    if (root.rfind(kSandboxPrefix, 0) == 0) {
        std::error_code ec;
        fs::remove_all(root, ec);
        dropLiveSandbox(root);
    }
}

std::string TempSandbox::file(const std::string& instrumentPath) const {
    // Plain concatenation: "/etc/x" gives root + "/etc/x", so instrumentPath is expected to start
    // with '/'.
    return root + instrumentPath;
}

std::string uniqueBusName(const char* prefix) {
    static std::atomic<unsigned> counter{0};
    std::ostringstream s;
    // The low 20 bits of the pid in hex, then 'x' and a per-process counter: prefix "t" with pid
    // 0x12345 and counter 0 gives "t12345x0".
    s << prefix << std::hex << (static_cast<unsigned>(getpid()) & 0xFFFFF) << 'x' << counter++;
    std::string name = s.str();
    // Names longer than 15 characters keep their last 15, so the pid and counter survive the cut.
    if (name.size() > 15) name = name.substr(name.size() - 15);
    return name;
}

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline,
               std::chrono::milliseconds poll) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (true) {
        if (pred()) return true;
        // Checked once more at the deadline, so a condition that came true during the last sleep
        // still counts.
        if (std::chrono::steady_clock::now() >= end) return pred();
        std::this_thread::sleep_for(poll);
    }
}

pid_t forkTiedToTest() {
    const pid_t test = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The child is killed when the test process dies.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The test ended before the line above: nothing would signal.
        if (getppid() != test) _exit(127);
    }
    return pid;
}

ChildProcess::~ChildProcess() {
    if (childPid > 0) stop();
    if (!outputFile.empty()) unlink(outputFile.c_str());
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args) {
    char tmpl[] = "/tmp/tvl-child-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return false;
    outputFile = tmpl;
    // argv is built before fork, so the child makes only plain system calls before execv.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = forkTiedToTest();
    if (pid < 0) { close(fd); return false; }
    if (pid == 0) {
        // Its own process group, so stop() can kill the child's descendants too with -childPid.
        setpgid(0, 0);
        int devnull = open("/dev/null", O_RDONLY);
        // Standard input comes from /dev/null; standard output and error both go into the file
        // that output() reads.
        if (devnull >= 0) dup2(devnull, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(fd);
    childPid = pid;
    return true;
}

bool ChildProcess::running() {
    if (childPid <= 0) return false;
    // Reaps an ended child and keeps its status; childPid becomes -1, so later calls return false
    // and keep that status.
    pid_t r = waitpid(childPid, &status, WNOHANG);
    if (r == childPid) { childPid = -1; return false; }
    return true;
}

int ChildProcess::wait(std::chrono::milliseconds deadline) {
    // Returns the raw waitpid status, or -1 when the child is still running at the deadline.
    if (!waitUntil([this] { return !running(); }, deadline)) return -1;
    return status;
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
    if (!running()) return status;
    // SIGTERM first, then the grace period; on time-out the whole group and the child get SIGKILL
    // and are reaped with a blocking waitpid.
    kill(childPid, SIGTERM);
    if (wait(grace) != -1) return status;
    kill(-childPid, SIGKILL);
    kill(childPid, SIGKILL);
    waitpid(childPid, &status, 0);
    childPid = -1;
    return status;
}

std::string ChildProcess::output() const {
    std::ifstream in(outputFile);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds deadline) {
    // Polled every 20 ms; each poll rereads the whole file.
    return waitUntil([&] { return output().find(text) != std::string::npos; }, deadline, std::chrono::milliseconds(20));
}

std::string binPath(const std::string& name) { return std::string(TVL_BIN_DIR) + "/" + name; }

// ---- FailingWrites

namespace {

// The highest descriptor open now.
int highestOpenDescriptor() {
    // Never below 2, so the standard descriptors count as open.
    int highest = 2;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (dirent* entry = readdir(dir)) {
            const int fd = std::atoi(entry->d_name);
            // The descriptor of the directory listing itself is skipped, since it closes with
            // closedir.
            if (fd != own) highest = std::max(highest, fd);
        }
        closedir(dir);
    }
    return highest;
}

}  // namespace

FailingWrites::FailingWrites(Kind k, rlim_t sizeLimit) : kind(k) {
    if (kind == FileSizeLimit) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        // SIGXFSZ is ignored, so a write past the limit fails with EFBIG instead of ending the
        // process.
        sigaction(SIGXFSZ, &ignore, &savedXfsz);
        getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit limited = saved;
        // Only the soft limit changes; the hard limit stays, so the destructor can raise it back.
        limited.rlim_cur = sizeLimit;
        setrlimit(RLIMIT_FSIZE, &limited);
        return;
    }
    getrlimit(RLIMIT_NOFILE, &saved);
    struct rlimit limited = saved;
    // No new descriptor can be numbered above the highest open one. Example: with 0, 1, 2 and 5
    // open, the limit is 6.
    limited.rlim_cur = static_cast<rlim_t>(highestOpenDescriptor() + 1);
    setrlimit(RLIMIT_NOFILE, &limited);
    // The holes below the limit are taken too.
    for (;;) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        fillers.push_back(fd);
    }
}

FailingWrites::~FailingWrites() {
    for (int fd : fillers) close(fd);
    if (kind == FileSizeLimit) {
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &savedXfsz, nullptr);
    } else {
        setrlimit(RLIMIT_NOFILE, &saved);
    }
}

// The message that writes are expected to fail with: EFBIG for the size limit, EMFILE otherwise.
std::string FailingWrites::reason(Kind kind) { return std::strerror(kind == FileSizeLimit ? EFBIG : EMFILE); }

const char* FailingWrites::name(Kind kind) { return kind == FileSizeLimit ? "FileSizeLimit" : "NoDescriptors"; }

ScopedEnv::ScopedEnv(const char* name, const char* value) : name(name) {
    // The old value is copied, since the pointer from getenv may not survive setenv.
    if (const char* old = std::getenv(name)) {
        had = true;
        previous = old;
    }
    setenv(name, value, 1);
}

ScopedEnv::~ScopedEnv() {
    if (had) setenv(name.c_str(), previous.c_str(), 1);
    else unsetenv(name.c_str());
}

TimeZone::TimeZone(const char* zone) {
    // tzset makes the C time functions reread TZ after it is set.
    tz.emplace("TZ", zone);
    tzset();
}

TimeZone::~TimeZone() {
    // TZ is restored or unset before tzset, so the process goes back to its previous zone.
    tz.reset();
    tzset();
}

}  // namespace testsupport
