// Command-line options of lumisign-cli and their parser.
#pragma once

#include <string>
#include <vector>

namespace lumisign::cli {

enum class Command { None, Keygen, Embed, Detect, Help, Version };

struct Options {
    Command command = Command::None;
    // embed: the image to watermark; detect: the image to check; keygen: the key
    // file (with --signing, the secret key file)
    std::string input;
    std::string output;  // embed only
    bool hasText = false;
    std::string text;  // UTF-8, as typed
    bool hasMessageFile = false;
    std::string messageFile;  // embed: read the message; detect: write it
    bool hasKey = false;
    std::string keyFile;  // embed and detect: the keyed scheme with the key in this file
    bool hasMap = false;
    std::string mapFile;  // a batch: the folder of one map an image
    bool hasOverlay = false;
    std::string overlayFile;  // detect: the picture with its findings; a batch: a folder
    bool hasReport = false;
    std::string reportDir;  // detect: a batch's HTML report and its overlays
    bool recover = false;   // embed with --key: add the recovery payload
    bool hasRestore = false;
    std::string
        restoreFile;  // detect with --key: write the restored image here (a batch: a folder)
    bool json = false;
    bool preview = false;
    bool verbose = false;
    // Batch: detect with several PATHs, a folder, --jobs or --recursive; embed with --out-dir.
    std::vector<std::string> inputs;  // every PATH as given (input is the first)
    bool hasOutDir = false;
    std::string outDir;  // embed: the folder that receives the watermarked images
    bool hasJobs = false;
    int jobs = 0;  // worker threads; 0: one per core
    bool recursive = false;
    // keygen --signing: a signing key pair, the secret key in this file and
    // the public key beside it
    bool hasSigning = false;
    std::string signingFile;
    bool hasName = false;
    std::string signerName;  // UTF-8, as typed
    bool noPassphrase = false;
    bool hasPassphraseFile = false;
    std::string passphraseFile;
    // embed --sign: the signed scheme with this secret key file; detect
    // --verify (repeatable) and --trusted: public keys to check it with
    bool hasSign = false;
    std::string signFile;
    std::vector<std::string> verifyFiles;
    bool hasTrusted = false;
    std::string trustedDir;
};

// True when the command runs as a batch: one JSON line per image. A detect
// with a single PATH that is a folder is a batch too.
bool IsBatch(const Options& options);
// Why these options cannot run as a batch (a --map for one image, ...), or "".
std::string BatchOptionsError(const Options& options);

extern const char kUsageText[];
extern const char kHelpText[];
extern const char kVersionText[];

// False on a usage error, with a one-line reason in *error. --help and --version
// win over everything else on the line, so they succeed even beside a mistake.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

}  // namespace lumisign::cli
