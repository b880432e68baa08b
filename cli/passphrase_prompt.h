// Asking for a passphrase on the terminal that standard input is: the prompt
// on standard error, the typing not echoed.
#pragma once

#include <string>

#include "request/signing_keygen.h"

namespace lumisign::cli {

// Whether standard input is a terminal that a passphrase can be asked on.
bool StdinIsTerminal();

// Writes prompt to standard error and reads one line from standard input
// with echo off, without its newline. The echo comes back before it returns,
// and before a signal that ends the program (Ctrl-C) does so. False with the
// reason in *error on an end of input before the newline, a failed read, or
// a line longer than maxBytes.
bool AskPassphrase(const char* prompt, std::size_t maxBytes, signed_keys::SecretBytes* line,
                   std::string* error);

}  // namespace lumisign::cli
