#include "cli/options.h"

#include <algorithm>

namespace lumisign::cli {

const char kUsageText[] =
    "Usage: lumisign-cli embed INPUT OUTPUT (--text TEXT | --message-file FILE) [--key KEYFILE] "
    "[--json] [--preview] [--verbose]\n"
    "       lumisign-cli detect IMAGE [--key KEYFILE] [--message-file FILE] [--map FILE] [--json] "
    "[--preview] [--verbose]\n"
    "       lumisign-cli keygen KEYFILE\n"
    "       lumisign-cli --help | --version\n";

const char kHelpText[] =
    "Watermarks BMP images with a fragile per-block authentication code and a hidden\n"
    "text message, and checks watermarked images for altered blocks.\n"
    "\n"
    "Commands:\n"
    "  embed INPUT OUTPUT   watermark INPUT (.bmp or .BMP) and save it as OUTPUT (.bmp or .BMP)\n"
    "  detect IMAGE         check IMAGE (.bmp or .BMP), print its message and the number of\n"
    "                       altered 8x8 blocks\n"
    "  keygen KEYFILE       write a new random 256-bit key to KEYFILE (mode 0600); an\n"
    "                       existing file is never replaced\n"
    "\n"
    "Options:\n"
    "  --text TEXT          embed: the message, as typed (stored as GB18030)\n"
    "  --message-file FILE  embed: read the message bytes from FILE (at most 1000 bytes);\n"
    "                       detect: write the message bytes to FILE instead of printing them\n"
    "  --key KEYFILE        embed, detect: use the keyed scheme with the secret key in\n"
    "                       KEYFILE: every pixel, the message, the image's size and its\n"
    "                       identity are signed, so swapped, copied, cropped or re-signed\n"
    "                       blocks are found; detect prints a verdict line\n"
    "  --map FILE           detect: save the tamper map to FILE, in the format that FILE's\n"
    "                       extension names: the picture dimmed to grey, altered blocks red\n"
    "                       with a white border\n"
    "  --json               print one JSON object with the results on standard output\n"
    "  --preview            show the preview windows and wait for a key in each\n"
    "  --verbose            detect: also print the extracted message bits on standard error\n"
    "  -h, --help           show this help and exit\n"
    "  --version            show the version and exit\n"
    "\n"
    "Outcomes are reported on standard error. No output may be the input or another\n"
    "output of the same command (embed's OUTPUT may be its INPUT).\n"
    "Exit status: 0 success (detect: a message found and no block altered; with --key, the\n"
    "verdict authentic); 1 detect found altered blocks, a changed size or no message (with\n"
    "--key: no keyed watermark for this key); 2 usage error, unreadable or unsupported input,\n"
    "bad key file, failed write.\n";

const char kVersionText[] = "lumisign-cli 1.0.0.1\n";

namespace {

bool IsHelp(const std::string& arg) {
    return arg == "--help" || arg == "-h";
}

// Splits "--name=value" into name and value; other arguments pass unchanged.
bool SplitInlineValue(const std::string& arg, std::string* name, std::string* value) {
    const std::size_t eq = arg.find('=');
    if (arg.rfind("--", 0) != 0 || eq == std::string::npos) {
        *name = arg;
        return false;
    }
    *name = arg.substr(0, eq);
    *value = arg.substr(eq + 1);
    return true;
}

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
    return nullptr;
}

constexpr ValueOption kValueOptions[] = {
    {"--text", &Options::hasText, &Options::text},
    {"--message-file", &Options::hasMessageFile, &Options::messageFile},
    {"--map", &Options::hasMap, &Options::mapFile},
    {"--key", &Options::hasKey, &Options::keyFile},
};

bool Fail(std::string* error, const std::string& reason) {
    *error = reason;
    return false;
}

// Checks what each command accepts once every argument has been read.
bool CheckCommand(const Options& options, const std::vector<std::string>& positionals,
                  std::string* error) {
    const std::size_t wanted = options.command == Command::Embed ? 2 : 1;
    const char* name = options.command == Command::Embed    ? "embed"
                       : options.command == Command::Keygen ? "keygen"
                                                            : "detect";
    if (positionals.size() < wanted) {
        return Fail(error, std::string(name) + ": missing " +
                               (options.command == Command::Embed    ? "INPUT or OUTPUT"
                                : options.command == Command::Keygen ? "KEYFILE"
                                                                     : "IMAGE"));
    }
    if (positionals.size() > wanted) {
        return Fail(error,
                    std::string(name) + ": unexpected argument '" + positionals[wanted] + "'");
    }
    if (options.command == Command::Keygen) {
        if (options.hasText || options.hasMessageFile || options.hasMap || options.hasKey ||
            options.json) {
            return Fail(error, "keygen: takes only KEYFILE");
        }
    } else if (options.command == Command::Embed) {
        if (options.hasText == options.hasMessageFile) {
            return Fail(error, "embed: give exactly one of --text and --message-file");
        }
        if (options.hasMap) {
            return Fail(error, "embed: --map belongs to detect");
        }
    } else if (options.hasText) {
        return Fail(error, "detect: --text belongs to embed");
    }
    return true;
}

}  // namespace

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
        if (known == std::end(kValueOptions)) {
            return Fail(error, "unknown option '" + name + "'");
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
    options->input = positionals[0];
    if (options->command == Command::Embed) {
        options->output = positionals[1];
    }
    return true;
}

}  // namespace lumisign::cli
