/*
 * Carries SIGINT and SIGTERM from a handler to an ordinary thread through a pipe. The constructor
 * starts the thread and publishes the pipe's write end in g_writeEnd before it installs the
 * handlers; the destructor restores the handlers first, then stops the thread and closes the pipe.
 * Loop passes each signal number to react_ until it reads kQuit.
 */
#include "base/interrupt_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/pending_files.h"

namespace lumisign {

namespace {

constexpr int kSignals[2] = {SIGINT, SIGTERM};
constexpr unsigned char kQuit = 0;  // no signal has number 0

// The write end of the running watch's pipe; -1 when none runs.
std::atomic<int> g_writeEnd{-1};
struct sigaction g_earlier[2];

void OnSignal(int signal) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    const int fd = g_writeEnd.load();
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = write(fd, &number, 1);
    }
    errno = saved;
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void(int)> react) : react_(std::move(react)) {
    if (g_writeEnd.load() >= 0 || pipe2(pipe_, O_CLOEXEC) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    try {
        thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
        close(pipe_[0]);
        close(pipe_[1]);
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    g_writeEnd.store(pipe_[1]);
    for (int i = 0; i < 2; ++i) {
        // Asks before changing anything: the earlier action is saved for the destructor, and an
        // ignored signal keeps handled_ false.
        if (sigaction(kSignals[i], nullptr, &g_earlier[i]) != 0 ||
            g_earlier[i].sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        // The workers' reads and writes go on; the watch's thread decides.
        action.sa_flags = SA_RESTART;
        handled_[i] = sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

InterruptWatch::~InterruptWatch() {
    if (!thread_.joinable()) {
        return;
    }
    for (int i = 0; i < 2; ++i) {
        if (handled_[i]) {
            sigaction(kSignals[i], &g_earlier[i], nullptr);
        }
    }
    const unsigned char quit = kQuit;
    // Retried when interrupted, since without this byte the join below could wait forever.
    while (write(pipe_[1], &quit, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    g_writeEnd.store(-1);
    close(pipe_[0]);
    close(pipe_[1]);
}

void InterruptWatch::Loop() {
    for (;;) {
        unsigned char number = kQuit;
        const ssize_t n = read(pipe_[0], &number, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The pipe keeps its order, so signals written before the quit byte still reach react_.
        if (n <= 0 || number == kQuit) {
            return;
        }
        react_(number);
    }
}

void EndBySignal(int signal) {
    // Files go first, because raise normally does not return. If it does, SIGINT (2) gives exit
    // status 130.
    AbandonPendingFiles();
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
    _exit(128 + signal);  // not reached unless the signal is blocked on this thread
}

}  // namespace lumisign
