// The detail of a fault (which file, what the system said), recorded once by
// the code that finds it and passed up unchanged. Callers only pass it on;
// the front end decides whether and where it is shown.
#pragma once

#include <string>

namespace lumisign {

class Fault {
  public:
    // Adds one line, printf-style.
    void Record(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Append(const Fault& other);

    bool empty() const { return detail_.empty(); }
    // Every recorded line, each ended by a newline; lines carry no program name.
    const std::string& detail() const { return detail_; }

  private:
    std::string detail_;
};

// The system's reason for errno value error, as it follows a colon in a
// fault line: strerror's text with a lower-case first letter.
std::string SystemReason(int error);

// Why path could not be created: SystemReason(error), or, when that reason is
// about the folder and not the file (no such file or directory, not a
// directory), the folder that is missing or is no folder.
std::string CreateFailureReason(const std::string& path, int error);

// The name that starts every line the program writes about a fault:
// "lumisign" unless the program sets its own, once, before any thread starts.
void SetProgramName(const char* name);
const char* ProgramName();

// The detail, one line each, with the program's name in front of every line:
// "name: line".
std::string PrefixedLines(const Fault& fault);

// Writes PrefixedLines to standard error, for the interfaces that always did.
void PrintFault(const Fault& fault);

}  // namespace lumisign
