#include "cli/options.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/version.h"
#include "request/image_paths.h"
#include "request/request_key.h"
#include "request/signed_request.h"

namespace lumisign::cli {

// One line per form, the later ones led by "  or:", as help2man reads them
// into the man page's SYNOPSIS.
const char kUsageText[] =
    "Usage: lumisign-cli embed INPUT OUTPUT (--text TEXT | --message-file FILE) [--key KEYFILE "
    "[--recover]] [--json] [--preview] [--verbose]\n"
    "  or:  lumisign-cli detect IMAGE [--key KEYFILE [--restore FILE]] [--message-file FILE] "
    "[--map FILE] [--overlay FILE] [--json] [--preview] [--verbose]\n"
    "  or:  lumisign-cli embed --out-dir DIR [--jobs N] [--recursive] PATH... (--text TEXT | "
    "--message-file FILE) [--key KEYFILE]\n"
    "  or:  lumisign-cli detect [--jobs N] [--recursive] [--key KEYFILE [--restore DIR]] [--map "
    "DIR] [--overlay DIR | --report DIR] PATH...\n"
    "  or:  lumisign-cli embed INPUT OUTPUT (--text TEXT | --message-file FILE) --sign NAME.key "
    "[--no-passphrase | --passphrase-file FILE] [--json]\n"
    "  or:  lumisign-cli detect IMAGE (--verify NAME.pub... | --trusted DIR) [--json]\n"
    "  or:  lumisign-cli keygen KEYFILE\n"
    "  or:  lumisign-cli keygen --signing NAME.key [--name TEXT] [--no-passphrase | "
    "--passphrase-file FILE]\n"
    "  or:  lumisign-cli --help | --version\n";

// help2man turns "Options:" and "Environment:" into sections of their own and
// the other "Heading:" lines into sub-sections of the description, so the
// paragraphs come in that order.
const char kHelpText[] =
    "Watermarks images with a fragile per-block authentication code and a hidden text\n"
    "message, and checks watermarked images for altered blocks.\n"
    "\n"
    "Outcomes are reported on standard error. No output may be the input or another\n"
    "output of the same command (embed's OUTPUT may be its INPUT).\n"
    "\n"
    "Commands:\n"
    "  embed INPUT OUTPUT   watermark INPUT and save it as OUTPUT\n"
    "  detect IMAGE         check IMAGE, print its message and the number of altered\n"
    "                       8x8 blocks\n"
    "  keygen KEYFILE       write a new random 256-bit key to KEYFILE (mode 0600); an\n"
    "                       existing file is never replaced\n"
    "  keygen --signing NAME.key\n"
    "                       write a new Ed25519 signing key pair: the secret key to\n"
    "                       NAME.key (mode 0600, protected by a passphrase) and the\n"
    "                       public key with the signer's name to NAME.pub (mode 0644);\n"
    "                       neither file may exist already\n"
    "\n"
    "Images:\n"
    "  read                 by their content, whatever their name: BMP, PNG and TIFF\n"
    "                       (also JPEG and PBM/PGM/PPM)\n"
    "  written              in the format that OUTPUT's extension names: .bmp, .png,\n"
    "                       .tif or .tiff, in any case (other lossless formats that the\n"
    "                       image library writes, such as .ppm, also work); lossy\n"
    "                       formats (.jpg, .jpeg, .webp) are refused, since a lossy\n"
    "                       encoder destroys the watermark\n"
    "\n"
    "Batch mode:\n"
    "  detect with more than one PATH, a folder, --jobs or --recursive, and embed\n"
    "  with --out-dir, take files and folders; in a folder, the files named *.bmp,\n"
    "  *.dib, *.png, *.tif or *.tiff (in any case) count as images (names that start\n"
    "  with '.' are skipped). One JSON object per image, with its \"path\", goes to\n"
    "  standard output in the order of the PATHs (a folder's images sorted by name);\n"
    "  a summary, and a progress bar on a terminal, go to standard error. One image's\n"
    "  failure never stops the others.\n"
    "\n"
    "Exit status:\n"
    "  0    success: embed and keygen wrote their file; detect found the image\n"
    "       authentic (a message and no altered block; with --key, the verdict\n"
    "       authentic); a batch: every image\n"
    "  1    detect's findings: altered blocks, no watermark or message, a keyed\n"
    "       watermark that needs --key, no full 8x8 block to check, a changed size,\n"
    "       no keyed watermark for this key; a batch: any image\n"
    "  2    an error: usage, unreadable or unsupported input, bad key file, failed\n"
    "       write; a batch: any image failed, or no image was found\n"
    "  130  a batch interrupted by SIGINT (Ctrl-C); 143: by SIGTERM\n"
    "\n"
    "Options:\n"
    "  --text TEXT          embed: the message, as typed (stored as GB18030)\n"
    "  --message-file FILE  embed: read the message bytes from FILE (at most 1000 bytes);\n"
    "                       detect: write the message bytes to FILE instead of printing them\n"
    "  --key KEYFILE        embed, detect: use the keyed scheme with the secret key in\n"
    "                       KEYFILE: every pixel, the message, the image's size and its\n"
    "                       identity are signed, so swapped, copied, cropped or re-signed\n"
    "                       blocks are found; detect prints a verdict line\n"
    "  --recover            embed with --key: also spread a compact copy of every 8x8\n"
    "                       block over the image, so that detect --restore can rebuild\n"
    "                       altered blocks (the two lowest bits of every colour sample\n"
    "                       change)\n"
    "  --restore FILE       detect with --key: save the image with every altered block\n"
    "                       rebuilt from the blocks that verify to FILE, in the format that\n"
    "                       FILE's extension names; blocks beyond what can be rebuilt stay\n"
    "                       as found\n"
    "  --map FILE           detect: save the tamper map to FILE, in the format that FILE's\n"
    "                       extension names: the picture dimmed to grey, altered blocks red\n"
    "                       with a white border\n"
    "  --overlay FILE       detect: save the picture as it is to FILE, altered blocks\n"
    "                       tinted red and outlined (restored ones, with --restore, outlined\n"
    "                       cyan), pixels that nothing verified hatched blue, and a legend\n"
    "                       below\n"
    "  --report DIR         detect, batch: write DIR/index.html, one page with a row per\n"
    "                       image (its overlay, verdict, message and scheme; sortable by\n"
    "                       verdict), and the overlays beside it\n"
    "  --json               print one JSON object with the results on standard output\n"
    "  --out-dir DIR        embed: batch mode; write each watermarked image into DIR under\n"
    "                       its own name (its path below a folder PATH with --recursive)\n"
    "  --jobs N             batch: check or watermark N images at a time (default: one\n"
    "                       per processor core)\n"
    "  --recursive          batch: also take the images in the sub-folders of a folder PATH\n"
    "  --map DIR, --overlay DIR, --restore DIR\n"
    "                       detect, batch: one file an image in DIR, named after the image's\n"
    "                       name below its folder PATH: NAME.map.png, NAME.overlay.png, and\n"
    "                       NAME for the restored image\n"
    "  --signing NAME.key   keygen: make a signing key pair (see the commands above)\n"
    "  --name TEXT          keygen --signing: the signer's name that the public key\n"
    "                       carries (UTF-8, one line, at most 255 bytes; default: none)\n"
    "  --passphrase-file FILE\n"
    "                       keygen --signing: the passphrase is FILE's first line;\n"
    "                       without this option it is asked twice on the terminal\n"
    "                       (standard input), and never taken on the command line\n"
    "  --no-passphrase      keygen --signing: write the secret key unprotected\n"
    "  --sign NAME.key      embed: sign with the secret key of a signing key pair, which\n"
    "                       anyone can check with its public key; a sealed key's\n"
    "                       passphrase comes from --passphrase-file or the terminal\n"
    "  --verify NAME.pub    detect: check a signed image with this public key (may be\n"
    "                       given more than once); the verdict names the signer\n"
    "  --trusted DIR        detect: trust every public key (*.pub) in DIR\n"
    "  --preview            show the preview windows and wait for a key in each\n"
    "  --verbose            detect: also print the extracted message bits on standard error\n"
    "  -h, --help           show this help and exit\n"
    "  --version            show the version and exit\n"
    "\n"
    "Environment:\n"
    "  LANGUAGE, LC_ALL, LC_MESSAGES, LANG\n"
    "                       messages: the dialog's Chinese words in Chinese locales,\n"
    "                       English elsewhere; JSON output is the same in every locale\n"
    "  LUMISIGN_MAX_PIXELS  the most pixels of an image that is loaded whole (default\n"
    "                       268435456); anything but a positive whole number is an error\n";

const char kVersionText[] = "lumisign-cli " LUMISIGN_VERSION "\n";

namespace {

// Matches the whole argument only; "--help=x" is no request for help and is treated like any other
// argument.
bool IsHelp(const std::string& arg) {
    return arg == "--help" || arg == "-h";
}

// Splits "--name=value" into name and value; other arguments pass unchanged.
bool SplitInlineValue(const std::string& arg, std::string* name, std::string* value) {
    // The first '=' splits, so "--text=a=b" gives the name "--text" and the value "a=b".
    const std::size_t eq = arg.find('=');
    // rfind from position 0 tests the prefix only. An argument with a single dash is not split,
    // and *value stays untouched.
    if (arg.rfind("--", 0) != 0 || eq == std::string::npos) {
        *name = arg;
        return false;
    }
    *name = arg.substr(0, eq);
    *value = arg.substr(eq + 1);
    // True even for an empty value: "--text=" counts as a value given, and the next argument is
    // not taken for it.
    return true;
}

// Ties an option's name to the two members it fills. The separate present flag tells an option
// given with an empty value from one not given, and lets ParseOptions notice a repetition.
struct ValueOption {
    const char* name;
    bool Options::*present;
    std::string Options::*value;
};

// The member that a flag option sets, or null when name is not a flag.
bool Options::*FlagMember(const std::string& name) {
    if (name == "--json") {
        return &Options::json;
    }
    if (name == "--preview") {
        return &Options::preview;
    }
    if (name == "--verbose") {
        return &Options::verbose;
    }
    if (name == "--recursive") {
        return &Options::recursive;
    }
    if (name == "--recover") {
        return &Options::recover;
    }
    if (name == "--no-passphrase") {
        return &Options::noPassphrase;
    }
    return nullptr;
}

constexpr ValueOption kValueOptions[] = {
    {"--text", &Options::hasText, &Options::text},
    {"--message-file", &Options::hasMessageFile, &Options::messageFile},
    {"--map", &Options::hasMap, &Options::mapFile},
    {"--overlay", &Options::hasOverlay, &Options::overlayFile},
    {"--report", &Options::hasReport, &Options::reportDir},
    {"--restore", &Options::hasRestore, &Options::restoreFile},
    {"--key", &Options::hasKey, &Options::keyFile},
    {"--out-dir", &Options::hasOutDir, &Options::outDir},
    {"--signing", &Options::hasSigning, &Options::signingFile},
    {"--name", &Options::hasName, &Options::signerName},
    {"--passphrase-file", &Options::hasPassphraseFile, &Options::passphraseFile},
    {"--sign", &Options::hasSign, &Options::signFile},
    {"--trusted", &Options::hasTrusted, &Options::trustedDir},
};

constexpr int kMaxJobs = 256;

// --jobs: a whole number from 1 to kMaxJobs, in plain digits.
bool ParseJobs(const std::string& text, int* jobs) {
    // Three digits at most keep std::stoi in range, so it cannot throw here. Leading zeros count
    // towards the length: "008" is 8, "0008" is refused. The limit has to grow if kMaxJobs ever
    // exceeds 999.
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const int value = std::stoi(text);
    // Catches what the digit check lets through: "0" at one end, "257" to "999" at the other.
    // *jobs is written only on success.
    if (value < 1 || value > kMaxJobs) {
        return false;
    }
    *jobs = value;
    return true;
}

// Returns false so that a check can store its reason and leave in one statement.
bool Fail(std::string* error, const std::string& reason) {
    *error = reason;
    return false;
}

// The first option of keygen --signing on the line, or null.
const char* SigningOption(const Options& options) {
    return options.hasSigning          ? "--signing"
           : options.hasName           ? "--name"
           : options.noPassphrase      ? "--no-passphrase"
           : options.hasPassphraseFile ? "--passphrase-file"
                                       : nullptr;
}

// keygen --signing takes its own options and nothing else.
bool CheckSigningKeygen(const Options& options, std::string* error) {
    if (options.signingFile.empty()) {
        return Fail(error, "keygen: --signing needs a file name");
    }
    if (options.noPassphrase && options.hasPassphraseFile) {
        return Fail(error, "keygen: give --no-passphrase or --passphrase-file, not both");
    }
    if (options.hasText || options.hasMessageFile || options.hasMap || options.hasKey ||
        options.recover || options.hasRestore || options.json || options.hasOverlay ||
        options.hasReport || options.preview || options.verbose) {
        return Fail(error,
                    "keygen: --signing takes only --name, --no-passphrase and --passphrase-file");
    }
    return true;
}

// What a batch cannot do: each of these names one file for one image, or
// shows one image. (--map, --overlay and --restore name a folder there.)
// The signed scheme's options are refused here too, so that a folder PATH,
// known to be a batch only once it is looked at, is refused as several
// PATHs are.
bool CheckBatch(const Options& options, const char* name, std::string* error) {
    SignedOptionsAsked asked;
    asked.embed = options.command == Command::Embed;
    asked.sign = options.hasSign;
    asked.verify = !options.verifyFiles.empty() || options.hasTrusted;
    asked.batch = true;
    if (const std::string line = SignedOptionsError(asked); !line.empty()) {
        return Fail(error, line);
    }
    if (options.command == Command::Detect && options.hasMessageFile) {
        return Fail(error, std::string(name) + ": --message-file takes a single IMAGE");
    }
    if (options.preview) {
        return Fail(error, std::string(name) + ": --preview takes a single image");
    }
    if (options.verbose) {
        return Fail(error, std::string(name) + ": --verbose takes a single image");
    }
    return true;
}

// Checks what each command accepts once every argument has been read.
bool CheckCommand(const Options& options, const std::vector<std::string>& positionals,
                  std::string* error) {
    const bool embedBatch = options.command == Command::Embed && options.hasOutDir;
    const bool detectBatch = options.command == Command::Detect;
    const bool signingKeygen = options.command == Command::Keygen && options.hasSigning;
    const std::size_t wanted = options.command == Command::Embed && !embedBatch ? 2
                               : signingKeygen                                  ? 0
                                                                                : 1;
    const char* name = options.command == Command::Embed    ? "embed"
                       : options.command == Command::Keygen ? "keygen"
                                                            : "detect";
    const bool signing = options.command == Command::Embed && options.hasSign;
    const bool passphraseOnly = !options.hasSigning && !options.hasName;
    if (signing && options.noPassphrase && options.hasPassphraseFile) {
        return Fail(error, "embed: give --no-passphrase or --passphrase-file, not both");
    }
    if (SigningOption(options) != nullptr && !signingKeygen && !(signing && passphraseOnly)) {
        return Fail(error, std::string(name) + ": " + SigningOption(options) +
                               " belongs to keygen --signing");
    }
    if (positionals.size() < wanted) {
        return Fail(error, std::string(name) + ": missing " +
                               (embedBatch                           ? "PATH"
                                : options.command == Command::Embed  ? "INPUT or OUTPUT"
                                : options.command == Command::Keygen ? "KEYFILE"
                                                                     : "IMAGE"));
    }
    if (positionals.size() > wanted && !embedBatch && !detectBatch) {
        return Fail(error,
                    std::string(name) + ": unexpected argument '" + positionals[wanted] + "'");
    }
    if (options.command != Command::Detect && !embedBatch &&
        (options.hasJobs || options.recursive)) {
        return Fail(error, std::string(name) + ": --jobs and --recursive belong to a batch" +
                               (options.command == Command::Embed ? " (with --out-dir)" : ""));
    }
    if (options.hasOutDir && options.command != Command::Embed) {
        return Fail(error, std::string(name) + ": --out-dir belongs to embed");
    }
    if (signingKeygen) {
        if (options.hasSign || !options.verifyFiles.empty() || options.hasTrusted) {
            return Fail(error,
                        "keygen: --signing takes only --name, --no-passphrase and "
                        "--passphrase-file");
        }
        return CheckSigningKeygen(options, error);
    }
    if (options.command == Command::Keygen &&
        (options.hasSign || !options.verifyFiles.empty() || options.hasTrusted)) {
        return Fail(error, "keygen: takes only KEYFILE");
    }
    SignedOptionsAsked asked;
    asked.embed = options.command == Command::Embed;
    asked.sign = options.hasSign;
    asked.verify = !options.verifyFiles.empty() || options.hasTrusted;
    asked.key = options.hasKey;
    asked.recover = options.recover;
    asked.restore = options.hasRestore;
    asked.batch =
        embedBatch ||
        (options.command == Command::Detect &&
         (positionals.size() > 1 || options.hasJobs || options.recursive || options.hasReport));
    if (const std::string line = SignedOptionsError(asked); !line.empty()) {
        return Fail(error, line);
    }
    if (options.command == Command::Keygen) {
        if (options.hasText || options.hasMessageFile || options.hasMap || options.hasKey ||
            options.recover || options.hasRestore || options.json || options.hasOverlay ||
            options.hasReport) {
            return Fail(error, "keygen: takes only KEYFILE");
        }
    } else if (options.command == Command::Embed) {
        if (options.hasText == options.hasMessageFile) {
            return Fail(error, "embed: give exactly one of --text and --message-file");
        }
        if (options.hasMap) {
            return Fail(error, "embed: --map belongs to detect");
        }
        if (options.hasRestore) {
            return Fail(error, "embed: --restore belongs to detect");
        }
        if (options.hasOverlay || options.hasReport) {
            return Fail(error, std::string("embed: ") +
                                   (options.hasOverlay ? "--overlay" : "--report") +
                                   " belongs to detect");
        }
        if (RecoveryLacksKey(options.recover, options.hasKey)) {
            return Fail(error, "embed: --recover needs --key");
        }
        if (embedBatch && !CheckBatch(options, name, error)) {
            return false;
        }
    } else if (options.hasText) {
        return Fail(error, "detect: --text belongs to embed");
    } else if (options.recover) {
        return Fail(error, "detect: --recover belongs to embed");
    } else if (RestoreLacksKey(options.hasRestore, options.hasKey)) {
        return Fail(error, "detect: --restore needs --key");
    } else if (options.hasReport && options.hasOverlay) {
        return Fail(error,
                    "detect: --report writes the overlays into its own folder; leave out "
                    "--overlay");
    } else if ((positionals.size() > 1 || options.hasJobs || options.recursive ||
                options.hasReport) &&
               !CheckBatch(options, name, error)) {
        return false;
    }
    return true;
}

}  // namespace

bool IsBatch(const Options& options) {
    if (options.command == Command::Embed) {
        return options.hasOutDir;
    }
    if (options.command != Command::Detect) {
        return false;
    }
    if (options.inputs.size() > 1 || options.hasJobs || options.recursive || options.hasReport) {
        return true;
    }
    // One PATH named as an image is one image, as it always was, even when it
    // is something else (the check then says what is wrong with it).
    struct stat info;
    return !options.inputs.empty() && !HasBmpExtension(options.inputs[0]) &&
           stat(options.inputs[0].c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Returns the reason, or an empty string when nothing conflicts. That is unambiguous because
// CheckBatch stores a text that is not empty whenever it fails.
std::string BatchOptionsError(const Options& options) {
    std::string error;
    return CheckBatch(options, options.command == Command::Embed ? "embed" : "detect", &error)
               ? ""
               : error;
}

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
    *options = Options();
    error->clear();
    if (std::any_of(args.begin(), args.end(), IsHelp)) {
        options->command = Command::Help;
        return true;
    }
    if (std::find(args.begin(), args.end(), "--version") != args.end()) {
        options->command = Command::Version;
        return true;
    }
    if (args.empty()) {
        return Fail(error, "missing command");
    }
    if (args[0] == "embed") {
        options->command = Command::Embed;
    } else if (args[0] == "detect") {
        options->command = Command::Detect;
    } else if (args[0] == "keygen") {
        options->command = Command::Keygen;
    } else {
        return Fail(error, "unknown command '" + args[0] + "'");
    }

    std::vector<std::string> positionals;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Paths may begin with '-' (or be empty); "--" ends the options.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name;
        std::string value;
        const bool inlineValue = SplitInlineValue(arg, &name, &value);
        if (bool Options::*flag = FlagMember(name)) {
            if (inlineValue) {
                return Fail(error, name + " takes no value");
            }
            options->*flag = true;
            continue;
        }
        const auto known =
            std::find_if(std::begin(kValueOptions), std::end(kValueOptions),
                         [&name](const ValueOption& option) { return name == option.name; });
        if (name == "--verify") {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    return Fail(error, name + " needs a value");
                }
                value = args[++i];
            }
            options->verifyFiles.push_back(value);
            continue;
        }
        if (known == std::end(kValueOptions) && name != "--jobs") {
            return Fail(error, "unknown option '" + name + "'");
        }
        if (name == "--jobs") {
            if (options->hasJobs) {
                return Fail(error, name + " given twice");
            }
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    return Fail(error, name + " needs a value");
                }
                value = args[++i];
            }
            if (!ParseJobs(value, &options->jobs)) {
                return Fail(error, "--jobs takes a whole number from 1 to " +
                                       std::to_string(kMaxJobs) + ", not '" + value + "'");
            }
            options->hasJobs = true;
            continue;
        }
        if (options->*(known->present)) {
            return Fail(error, name + " given twice");
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                return Fail(error, name + " needs a value");
            }
            value = args[++i];
        }
        options->*(known->present) = true;
        options->*(known->value) = value;
    }
    if (!CheckCommand(*options, positionals, error)) {
        return false;
    }
    options->input = options->hasSigning ? options->signingFile : positionals[0];
    options->inputs = positionals;
    if (options->command == Command::Embed && !options->hasOutDir) {
        options->output = positionals[1];
    }
    return true;
}

}  // namespace lumisign::cli
