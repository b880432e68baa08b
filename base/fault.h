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
    // Every recorded line, each ended by a newline.
    const std::string& detail() const { return detail_; }

  private:
    std::string detail_;
};

// Writes the detail to standard error, for the interfaces that always did.
void PrintFault(const Fault& fault);

}  // namespace lumisign
