#include "cli/passphrase_prompt.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/fault.h"

namespace lumisign::cli {

namespace {

// The terminal as it was, for a signal that ends the program while the echo
// is off: the handler puts it back, then lets the signal do what it does.
termios g_saved{};
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[sizeof(kEndingSignals) / sizeof(kEndingSignals[0])];

void RestoreAndRaise(int signal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    const ssize_t ignored = ::write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void CatchEndingSignals() {
    struct sigaction action {};
    action.sa_handler = RestoreAndRaise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
        ::sigaction(kEndingSignals[i], &action, &g_previous[i]);
    }
}

void ReleaseEndingSignals() {
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
        ::sigaction(kEndingSignals[i], &g_previous[i], nullptr);
    }
}

}  // namespace

bool StdinIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool AskPassphrase(const char* prompt, std::size_t maxBytes, signed_keys::SecretBytes* line,
                   std::string* error) {
    if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) {
        *error = "cannot use the terminal: " + SystemReason(errno);
        return false;
    }
    const termios saved = g_saved;
    // No echo, but the newline that ends the line still shows.
    termios hidden = saved;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden.c_lflag |= ECHONL | ICANON;
    CatchEndingSignals();
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden) != 0) {
        ReleaseEndingSignals();
        *error = "cannot turn the terminal's echo off: " + SystemReason(errno);
        return false;
    }
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    signed_keys::SecretBytes typed(maxBytes + 1);
    std::size_t length = 0;
    bool ok = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *error = "cannot read the passphrase: " + SystemReason(errno);
            break;
        }
        if (n == 0) {
            *error = "no passphrase: the input ended before a newline";
            break;
        }
        if (c == '\n') {
            ok = true;
            break;
        }
        if (length == maxBytes) {
            *error = "the passphrase is longer than " + std::to_string(maxBytes) + " bytes";
            break;
        }
        typed.data()[length++] = static_cast<std::uint8_t>(c);
        c = 0;
    }
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    ReleaseEndingSignals();
    if (!ok) {
        std::fputc('\n', stderr);
        return false;
    }
    signed_keys::SecretBytes result(length);
    std::memcpy(result.data(), typed.data(), length);
    *line = result;
    return true;
}

}  // namespace lumisign::cli
