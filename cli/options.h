// Command-line options of lumisign-cli and their parser.
#pragma once

#include <string>
#include <vector>

namespace lumisign::cli {

enum class Command { None, Keygen, Embed, Detect, Help, Version };

struct Options {
    Command command = Command::None;
    // embed: the image to watermark; detect: the image to check; keygen: the key file
    std::string input;
    std::string output;  // embed only
    bool hasText = false;
    std::string text;  // UTF-8, as typed
    bool hasMessageFile = false;
    std::string messageFile;  // embed: read the message; detect: write it
    bool hasKey = false;
    std::string keyFile;  // embed and detect: the keyed scheme with the key in this file
    bool hasMap = false;
    std::string mapFile;
    bool json = false;
    bool preview = false;
    bool verbose = false;
};

extern const char kUsageText[];
extern const char kHelpText[];
extern const char kVersionText[];

// False on a usage error, with a one-line reason in *error. --help and --version
// win over everything else on the line, so they succeed even beside a mistake.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

}  // namespace lumisign::cli
