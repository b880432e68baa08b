// A temporary folder that removes itself and everything in it.
#pragma once

#include <string>

namespace lumisign::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path()/name
    std::string file(const std::string& name) const;

  private:
    std::string path_;
};

// Whole file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Returns false when the file cannot be written completely.
bool WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// Path of a test image below tests/data; empty when it is absent.
std::string CorpusPath(const std::string& relative);

}  // namespace lumisign::test
