#include "cli/passphrase_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/fault.h"

namespace lumisign::cli {

bool StdinIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool AskPassphrase(const char* prompt, std::size_t maxBytes, signed_keys::SecretBytes* line,
                   std::string* error) {
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) {
        *error = "cannot use the terminal: " + SystemReason(errno);
        return false;
    }
    // No echo, but the newline that ends the line still shows. Ctrl-C comes
    // in as a character, so that the echo is never left off by a signal.
    termios hidden = saved;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ISIG);
    hidden.c_lflag |= ECHONL | ICANON;
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden) != 0) {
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
        if (c == static_cast<char>(saved.c_cc[VINTR])) {
            *error = "cancelled";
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
