#include "cli/options.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "image/image_io.h"

namespace lumisign::cli {
namespace {

// One row of the parser table. Rows are filled by position, so a new or moved field means editing
// every row; the neighbouring bool fields would swap without a compile error.
struct ParseCase {
    const char* name;
    // The arguments without the program's name: the command, when there is one, is an ordinary
    // element of the list.
    std::vector<std::string> args;
    bool ok;
    // Compared only when ok is true; the failing rows hold None as a filler.
    Command command;
    std::string input;
    std::string output;
    std::string text;         // compared when hasText is expected
    std::string messageFile;  // compared when hasMessageFile is expected
    std::string mapFile;
    // Tells an empty value from an absent option: "--text" with "" expects true here and an empty
    // text, while a row without --text expects false.
    bool hasText;
    bool hasMessageFile;
    bool hasMap;
    bool json;
    bool preview;
    // Searched for anywhere in the message, so a row pins the telling words and leaves the rest of
    // the wording free.
    const char* errorPart;  // part of the reason, for failures
};

const ParseCase kCases[] = {
    {"EmbedText",
     {"embed", "a.bmp", "b.bmp", "--text", "hi"},
     true,
     Command::Embed,
     "a.bmp",
     "b.bmp",
     "hi",
     "",
     "",
     true,
     false,
     false,
     false,
     false,
     ""},
    {"EmbedFileJsonPreviewAnyOrder",
     {"embed", "--json", "a.bmp", "--message-file", "m.txt", "b.BMP", "--preview"},
     true,
     Command::Embed,
     "a.bmp",
     "b.BMP",
     "",
     "m.txt",
     "",
     false,
     true,
     false,
     true,
     true,
     ""},
    {"InlineValue",
     {"embed", "a.bmp", "b.bmp", "--text=x=y"},
     true,
     Command::Embed,
     "a.bmp",
     "b.bmp",
     "x=y",
     "",
     "",
     true,
     false,
     false,
     false,
     false,
     ""},
    // An empty path or text is the command's own check, not a usage error.
    {"EmptyValuesParse",
     {"embed", "", "b.bmp", "--text", ""},
     true,
     Command::Embed,
     "",
     "b.bmp",
     "",
     "",
     "",
     true,
     false,
     false,
     false,
     false,
     ""},
    {"ValueMayLookLikeOption",
     {"embed", "a.bmp", "b.bmp", "--text", "--json"},
     true,
     Command::Embed,
     "a.bmp",
     "b.bmp",
     "--json",
     "",
     "",
     true,
     false,
     false,
     false,
     false,
     ""},
    {"DoubleDashEndsOptions",
     {"detect", "--json", "--", "-odd.bmp"},
     true,
     Command::Detect,
     "-odd.bmp",
     "",
     "",
     "",
     "",
     false,
     false,
     false,
     true,
     false,
     ""},
    {"DetectAll",
     {"detect", "x.bmp", "--message-file", "out.txt", "--map", "map.png"},
     true,
     Command::Detect,
     "x.bmp",
     "",
     "",
     "out.txt",
     "map.png",
     false,
     true,
     true,
     false,
     false,
     ""},
    {"HelpWinsOverMistakes",
     {"embed", "--bogus", "--help"},
     true,
     Command::Help,
     "",
     "",
     "",
     "",
     "",
     false,
     false,
     false,
     false,
     false,
     ""},
    {"ShortHelp",
     {"-h"},
     true,
     Command::Help,
     "",
     "",
     "",
     "",
     "",
     false,
     false,
     false,
     false,
     false,
     ""},
    {"Version",
     {"--version"},
     true,
     Command::Version,
     "",
     "",
     "",
     "",
     "",
     false,
     false,
     false,
     false,
     false,
     ""},

    {"NoArguments",
     {},
     false,
     Command::None,
     "",
     "",
     "",
     "",
     "",
     false,
     false,
     false,
     false,
     false,
     "missing command"},
    {"UnknownCommand",
     {"sign", "a.bmp"},
     false,
     Command::None,
     "",
     "",
     "",
     "",
     "",
     false,
     false,
     false,
     false,
     false,
     "unknown command 'sign'"},
    {"UnknownOption",
     {"detect", "a.bmp", "--quiet"},
     false,
     Command::None,
     "",
     "",
     "",
     "",
     "",
     false,
     false,
     false,
     false,
     false,
     "unknown option '--quiet'"},
    {"MissingValue",
     {"detect", "a.bmp", "--map"},
     false,
     Command::None,
     "",
     "",
     "",
     "",
     "",
     false,
     false,
     false,
     false,
     false,
     "--map needs a value"},
    {"RepeatedOption",
     {"embed", "a.bmp", "b.bmp", "--text", "x", "--text", "y"},
     false,
     Command::None,
     "",
     "",
     "",
     "",
     "",
     false,
     false,
     false,
     false,
     false,
     "--text given twice"},
    {"EmbedNeedsOutput",
     {"embed", "a.bmp", "--text", "x"},
     false,
     Command::None,
     "",
     "",
     "",
     "",
     "",
     false,
     false,
     false,
     false,
     false,
     "missing INPUT or OUTPUT"},
    {"EmbedNeedsAMessage",
     {"embed", "a.bmp", "b.bmp"},
     false,
     Command::None,
     "",
     "",
     "",
     "",
     "",
     false,
     false,
     false,
     false,
     false,
     "exactly one of --text and --message-file"},
    {"EmbedNotBothMessages",
     {"embed", "a.bmp", "b.bmp", "--text", "x", "--message-file", "m.txt"},
     false,
     Command::None,
     "",
     "",
     "",
     "",
     "",
     false,
     false,
     false,
     false,
     false,
     "exactly one of --text and --message-file"},
    {"EmbedHasNoMap",
     {"embed", "a.bmp", "b.bmp", "--text", "x", "--map", "m.png"},
     false,
     Command::None,
     "",
     "",
     "",
     "",
     "",
     false,
     false,
     false,
     false,
     false,
     "--map"},
    {"DetectHasNoText",
     {"detect", "a.bmp", "--text", "x"},
     false,
     Command::None,
     "",
     "",
     "",
     "",
     "",
     false,
     false,
     false,
     false,
     false,
     "--text belongs to embed"},
    // In a batch --map names the folder of one map an image.
    {"DetectMapFolderOfABatch",
     {"detect", "a.bmp", "b.bmp", "--map", "m.png"},
     true,
     Command::Detect,
     "a.bmp",
     "",
     "",
     "",
     "m.png",
     false,
     false,
     true,
     false,
     false,
     ""},
    {"DetectNeedsImage",
     {"detect", "--json"},
     false,
     Command::None,
     "",
     "",
     "",
     "",
     "",
     false,
     false,
     false,
     false,
     false,
     "missing IMAGE"},
    {"FlagTakesNoValue",
     {"detect", "a.bmp", "--json=yes"},
     false,
     Command::None,
     "",
     "",
     "",
     "",
     "",
     false,
     false,
     false,
     false,
     false,
     "--json takes no value"},
};

// Parameterised so that each row is a test of its own: one failing row does not stop the others,
// and a single row can be run by its name.
class ParseOptionsTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseOptionsTest, ParsesAsExpected) {
    const ParseCase& c = GetParam();
    Options options;
    options.json = !c.json;  // the parser must reset what it is given
    // A non-empty start value lets the later check for an empty error prove that a successful
    // parse clears the string.
    std::string error = "stale";
    const bool ok = ParseOptions(c.args, &options, &error);
    // Fatal on purpose: with the wrong outcome the comparisons below would only add noise. The
    // reason is printed, which helps when a good line was refused.
    ASSERT_EQ(ok, c.ok) << "reason: " << error;
    // After a refusal only the reason is checked; this test expects nothing of the contents of
    // options.
    if (!ok) {
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << "reason: " << error;
        return;
    }
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(options.command, c.command);
    // For Help and Version the command is the whole expectation, so the other fields in those rows
    // are never compared.
    if (c.command != Command::Embed && c.command != Command::Detect) {
        return;
    }
    EXPECT_EQ(options.input, c.input);
    EXPECT_EQ(options.output, c.output);
    EXPECT_EQ(options.hasText, c.hasText);
    // Compared in each embed and detect row, also when hasText is false: a line without --text
    // must leave the text empty. The message file and the map are handled alike.
    EXPECT_EQ(options.text, c.text);
    EXPECT_EQ(options.hasMessageFile, c.hasMessageFile);
    EXPECT_EQ(options.messageFile, c.messageFile);
    EXPECT_EQ(options.hasMap, c.hasMap);
    EXPECT_EQ(options.mapFile, c.mapFile);
    EXPECT_EQ(options.json, c.json);
    EXPECT_EQ(options.preview, c.preview);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseOptionsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ParseCase>& info) {
                             // The row's name becomes the end of the test's name, as in
                             // Table/ParseOptionsTest.ParsesAsExpected/EmbedText. GoogleTest needs
                             // these names to be unique and made of letters, digits and
                             // underscores.
                             return std::string(info.param.name);
                         });

// --overlay and --report: detect's; --report makes a batch of any PATH and
// writes the overlays itself.
TEST(ParseOptionsPicturesTest, OverlayAndReport) {
    struct {
        const char* name;
        std::vector<std::string> args;
        const char* errorPart;  // "" when the line parses
        bool batch;
    } const cases[] = {
        {"Overlay", {"detect", "a.bmp", "--overlay", "o.png"}, "", false},
        {"OverlayOfABatch", {"detect", "a.bmp", "b.bmp", "--overlay", "o"}, "", true},
        {"ReportOfOneImage", {"detect", "a.bmp", "--report", "r"}, "", true},
        {"ReportWithMapAndRestore",
         {"detect", "a.bmp", "--report", "r", "--map", "m", "--key", "k", "--restore", "s"},
         "",
         true},
        {"ReportAndOverlay",
         {"detect", "a.bmp", "--report", "r", "--overlay", "o"},
         "--report writes the overlays",
         false},
        {"ReportWithPreview",
         {"detect", "a.bmp", "--report", "r", "--preview"},
         "--preview",
         false},
        {"OverlayOnEmbed",
         {"embed", "a.bmp", "b.bmp", "--text", "x", "--overlay", "o.png"},
         "--overlay belongs to detect",
         false},
        {"ReportOnEmbed",
         {"embed", "--out-dir", "d", "a.bmp", "--text", "x", "--report", "r"},
         "--report belongs to detect",
         false},
        {"OverlayOnKeygen", {"keygen", "k", "--overlay", "o.png"}, "takes only KEYFILE", false},
        {"OverlayTwice",
         {"detect", "a.bmp", "--overlay", "o.png", "--overlay", "p.png"},
         "given twice",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        std::string error;
        const bool ok = ParseOptions(c.args, &options, &error);
        if (*c.errorPart != '\0') {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(IsBatch(options), c.batch);
        const auto overlay = std::find(c.args.begin(), c.args.end(), "--overlay");
        EXPECT_EQ(options.hasOverlay, overlay != c.args.end());
        EXPECT_EQ(options.overlayFile, overlay != c.args.end() ? *(overlay + 1) : "");
        const auto report = std::find(c.args.begin(), c.args.end(), "--report");
        EXPECT_EQ(options.hasReport, report != c.args.end());
        EXPECT_EQ(options.reportDir, report != c.args.end() ? *(report + 1) : "");
    }
}

// --verbose is a flag of both commands; like the other flags it takes no value.
TEST(ParseOptionsVerboseTest, FlagOfBothCommands) {
    // One object serves all the calls, so each parse starts from what the one before it left
    // behind.
    Options options;
    std::string error;
    ASSERT_TRUE(ParseOptions({"detect", "a.bmp", "--verbose"}, &options, &error)) << error;
    EXPECT_TRUE(options.verbose);
    ASSERT_TRUE(
        ParseOptions({"embed", "--verbose", "a.bmp", "b.bmp", "--text", "x"}, &options, &error))
        << error;
    EXPECT_TRUE(options.verbose);
    // verbose is still true from the embed line above; false afterwards shows that the parser
    // resets the flag and does not just set it.
    ASSERT_TRUE(ParseOptions({"detect", "a.bmp"}, &options, &error)) << error;
    EXPECT_FALSE(options.verbose);
    EXPECT_FALSE(ParseOptions({"detect", "a.bmp", "--verbose=1"}, &options, &error));
    EXPECT_EQ(error, "--verbose takes no value");
}

// The batch forms: several PATHs, --jobs, --recursive and --out-dir.
struct BatchParseCase {
    const char* name;
    std::vector<std::string> args;
    // The expected answer of IsBatch, which is asked separately after the parse.
    bool batch;
    // The positional arguments in the order given. For a single embed this includes the output, so
    // "a.bmp b.bmp" gives both names.
    std::vector<std::string> inputs;
    // 0 stands for no --jobs on the line; it cannot be confused with a given value, since the
    // option itself refuses 0.
    int jobs;
    bool recursive;
    std::string outDir;
};

// Shows what turns a line into a batch. For detect a second path does it, and so does --jobs with
// just one image. For embed two paths are still one input and one output; with --out-dir all the
// paths are inputs, so the row with a.bmp, b.bmp and d expects three.
TEST(ParseOptionsBatchTest, Forms) {
    const BatchParseCase cases[] = {
        {"OneImage", {"detect", "a.bmp"}, false, {"a.bmp"}, 0, false, ""},
        {"TwoImages", {"detect", "a.bmp", "b.bmp"}, true, {"a.bmp", "b.bmp"}, 0, false, ""},
        {"JobsMakeABatch", {"detect", "--jobs", "2", "a.bmp"}, true, {"a.bmp"}, 2, false, ""},
        {"RecursiveInline",
         {"detect", "d", "--recursive", "--jobs=16", "--key", "k"},
         true,
         {"d"},
         16,
         true,
         ""},
        {"EmbedSingle",
         {"embed", "a.bmp", "b.bmp", "--text", "t"},
         false,
         {"a.bmp", "b.bmp"},
         0,
         false,
         ""},
        {"EmbedOutDir",
         {"embed", "--out-dir", "o", "a.bmp", "b.bmp", "d", "--text", "t", "--jobs", "1"},
         true,
         {"a.bmp", "b.bmp", "d"},
         1,
         false,
         "o"},
    };
    for (const BatchParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        std::string error;
        // Fatal, so a refused row ends the whole loop and later rows are not tried; the trace
        // names the row that stopped it.
        ASSERT_TRUE(ParseOptions(c.args, &options, &error)) << error;
        EXPECT_EQ(IsBatch(options), c.batch);
        EXPECT_EQ(options.inputs, c.inputs);
        EXPECT_EQ(options.jobs, c.jobs);
        EXPECT_EQ(options.recursive, c.recursive);
        EXPECT_EQ(options.outDir, c.outDir);
    }
}

// Each pair is an argument list and a part of the expected reason. The values 0 and 257 sit just
// outside both ends of the range 1 to 256, and "2x" shows that the whole value must be a number,
// not just its start.
TEST(ParseOptionsBatchTest, Refusals) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"detect", "a.bmp", "b.bmp", "--message-file", "m"},
         "--message-file takes a single IMAGE"},
        {{"detect", "--jobs", "2", "a.bmp", "--preview"}, "--preview takes a single image"},
        {{"detect", "--recursive", "d", "--verbose"}, "--verbose takes a single image"},
        {{"detect", "--jobs", "0", "a.bmp"}, "--jobs takes a whole number from 1 to 256, not '0'"},
        {{"detect", "--jobs", "257", "a.bmp"}, "not '257'"},
        {{"detect", "--jobs", "-1", "a.bmp"}, "not '-1'"},
        {{"detect", "--jobs", "2x", "a.bmp"}, "not '2x'"},
        {{"detect", "a.bmp", "--jobs"}, "--jobs needs a value"},
        {{"detect", "--jobs", "1", "--jobs", "2", "a.bmp"}, "--jobs given twice"},
        {{"detect", "a.bmp", "--out-dir", "o"}, "--out-dir belongs to embed"},
        {{"embed", "a.bmp", "b.bmp", "--text", "t", "--jobs", "2"},
         "--jobs and --recursive belong to a batch (with --out-dir)"},
        {{"embed", "--out-dir", "o", "--text", "t"}, "embed: missing PATH"},
        {{"embed", "--out-dir", "o", "a.bmp", "--text", "t", "--verbose"},
         "--verbose takes a single image"},
        {{"keygen", "k", "--recursive"}, "--jobs and --recursive belong to a batch"},
    };
    for (const auto& [args, part] : cases) {
        // These rows have no name, so the last argument labels a failure. It need not be unique;
        // the error printed below helps to tell rows apart. back() needs a non-empty list, which
        // each row has.
        SCOPED_TRACE(args.back());
        Options options;
        std::string error;
        EXPECT_FALSE(ParseOptions(args, &options, &error));
        // Not fatal, so one wrong message does not hide the results of the rows after it.
        EXPECT_NE(error.find(part), std::string::npos) << error;
    }
}

// The help's own words for what the tool reads and writes, and every exit status.
TEST(HelpTextTest, NamesTheFormatsAndEveryExitStatus) {
    const std::string help = kHelpText;
    const char* const parts[] = {
        "BMP, PNG and TIFF",
        ".bmp, .png,\n",
        ".tif or .tiff, in any case",
        "lossy\n",
        "(.jpg, .jpeg, .webp) are refused",
        "*.bmp,\n  *.dib, *.png, *.tif or *.tiff (in any case)",
        "\n  0    success",
        "\n  1    detect's findings",
        "\n  2    an error",
        "\n  130  a batch interrupted by SIGINT (Ctrl-C); 143: by SIGTERM",
    };
    for (const char* part : parts) {
        EXPECT_NE(help.find(part), std::string::npos) << "not in the help: " << part;
    }
    // Inputs go by content: no name rule is left from the dialog.
    EXPECT_EQ(help.find(".BMP"), std::string::npos);
    EXPECT_NE(
        help.find("(default\n                       " + std::to_string(kDefaultMaxPixels) + ")"),
        std::string::npos)
        << "the help names another default pixel cap";
}

// Each form of the usage text, without its "Usage:" or "or:" lead.
std::vector<std::string> UsageForms() {
    // Keeps only the lines that begin with one of the two leads, in their order in the text, and
    // cuts the lead off. All other lines are dropped.
    std::vector<std::string> forms;
    std::istringstream lines(kUsageText);
    for (std::string line; std::getline(lines, line);) {
        for (const char* lead : {"Usage: ", "  or:  "}) {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test; a lead in the middle of a line does not count.
            if (line.rfind(lead, 0) == 0) {
                forms.push_back(line.substr(std::string(lead).size()));
            }
        }
    }
    return forms;
}

// Removes spaces only, not tabs. For "  ab " first is 2 and last is 3, so two characters are kept.
// An empty or blank text has no first position and gives an empty string before the subtraction is
// used.
std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    const std::size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// One heading of the rendered page with the text under it, up to the next heading.
struct ManSection {
    std::string title;
    std::vector<std::string> lines;  // trimmed, blank lines left out
};

// The man page as man shows it, cut at its section headings (the lines in
// capitals at the left margin). Lines are wide enough that none is wrapped.
bool RenderManPage(std::vector<ManSection>* sections, std::string* problem) {
    // The -P switches tell the terminal driver to leave out colour codes, bold, overstriking and
    // underlining, which would otherwise put extra characters into the lines compared later. Error
    // output joins the pipe so that a failure can be reported with groff's own words.
    const std::string command =
        std::string("groff -man -Tutf8 -P-cbou -rLL=400n '") + LUMISIGN_MAN_PAGE + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    // Null means that the pipe or the process could not be made. A missing groff is not seen here:
    // the shell starts, fails to find it and reports that through its exit status.
    if (pipe == nullptr) {
        *problem = "cannot run groff";
        return false;
    }
    std::string text;
    char buffer[4096];
    // Reads until nothing more comes, before pclose waits for the process; a process blocked on a
    // full pipe could not finish.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        text.append(buffer, n);
    }
    const int status = pclose(pipe);
    // The exit code has a meaning only if the process ended by itself, so that is tested first. A
    // missing groff arrives here as the shell's status 127.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *problem = "groff failed (Debian: groff-base, see scripts/install-deps): " + text;
        return false;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The test for an empty line is needed because a search in an empty string also finds no
        // forbidden character, which would make each blank line a heading.
        const bool heading =
            !line.empty() &&
            line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ ") == std::string::npos;
        if (heading) {
            sections->push_back({line, {}});
        } else if (!sections->empty() && !Trimmed(line).empty()) {
            // Text before the first heading, such as the page's header line, belongs to no section
            // and is dropped. Trimming takes off the indent so that lines can be compared with the
            // usage forms.
            sections->back().lines.push_back(Trimmed(line));
        }
    }
    return true;
}

// help2man takes the SYNOPSIS from the usage text only when its forms are led
// by "Usage:" and "or:"; otherwise all but the first spill into DESCRIPTION.
TEST(ManPageTest, SynopsisHoldsEveryUsageFormAndDescriptionIsApart) {
    std::vector<ManSection> sections;
    std::string problem;
    ASSERT_TRUE(RenderManPage(&sections, &problem)) << problem;
    std::vector<std::string> titles;
    for (const ManSection& section : sections) {
        titles.push_back(section.title);
    }
    // Fatal because the checks below pick sections by number: 1 must be SYNOPSIS and 2
    // DESCRIPTION.
    ASSERT_EQ(titles, (std::vector<std::string>{"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS",
                                                "ENVIRONMENT"}));
    // The order must match as well, and each form must be exactly one rendered line; the very wide
    // line length above is what keeps a long form whole.
    EXPECT_EQ(sections[1].lines, UsageForms());
    // Without a minimum, a usage text whose leads had changed would give an empty list, which an
    // empty SYNOPSIS would match.
    ASSERT_GE(UsageForms().size(), 6U);

    const std::vector<std::string>& description = sections[2].lines;
    ASSERT_FALSE(description.empty());
    EXPECT_EQ(description[0].rfind("Watermarks images with a fragile per-block", 0), 0U)
        << description[0];
    for (const std::string& line : description) {
        EXPECT_EQ(line.find("lumisign-cli "), std::string::npos)
            << "a usage form in DESCRIPTION: " << line;
    }
}

// keygen --signing: its options, and each refusal in its own words.
TEST(ParseOptionsSigningTest, FormsAndRefusals) {
    struct Form {
        const char* name;
        std::vector<std::string> args;
        std::string signerName;
        bool noPassphrase;
        std::string passphraseFile;
    } const forms[] = {
        {"Plain", {"keygen", "--signing", "me.key"}, "", false, ""},
        {"AllOptions",
         {"keygen", "--name", "Zoë", "--signing=me.key", "--passphrase-file", "pw"},
         "Zoë",
         false,
         "pw"},
        {"NoPassphraseEmptyName",
         {"keygen", "--signing", "me.key", "--no-passphrase", "--name", ""},
         "",
         true,
         ""},
    };
    for (const Form& c : forms) {
        SCOPED_TRACE(c.name);
        Options options;
        std::string error;
        ASSERT_TRUE(ParseOptions(c.args, &options, &error)) << error;
        EXPECT_EQ(options.command, Command::Keygen);
        EXPECT_TRUE(options.hasSigning);
        EXPECT_EQ(options.signingFile, "me.key");
        EXPECT_EQ(options.input, "me.key");
        EXPECT_EQ(options.signerName, c.signerName);
        EXPECT_EQ(options.noPassphrase, c.noPassphrase);
        EXPECT_EQ(options.passphraseFile, c.passphraseFile);
    }
    const std::pair<std::vector<std::string>, std::string> refusals[] = {
        {{"keygen", "--signing", "me.key", "k"}, "keygen: unexpected argument 'k'"},
        {{"keygen", "k", "--name", "x"}, "keygen: --name belongs to keygen --signing"},
        {{"keygen", "k", "--no-passphrase"}, "keygen: --no-passphrase belongs to keygen --signing"},
        {{"keygen", "--passphrase-file", "p"},
         "keygen: --passphrase-file belongs to keygen --signing"},
        {{"embed", "a.bmp", "b.bmp", "--text", "t", "--signing", "k"},
         "embed: --signing belongs to keygen --signing"},
        {{"detect", "a.bmp", "--name", "n"}, "detect: --name belongs to keygen --signing"},
        {{"keygen", "--signing", "k", "--no-passphrase", "--passphrase-file", "p"},
         "keygen: give --no-passphrase or --passphrase-file, not both"},
        {{"keygen", "--signing", ""}, "keygen: --signing needs a file name"},
        {{"keygen", "--signing", "k", "--key", "other"},
         "keygen: --signing takes only --name, --no-passphrase and --passphrase-file"},
        {{"keygen", "--signing", "k", "--json"},
         "keygen: --signing takes only --name, --no-passphrase and --passphrase-file"},
        {{"keygen", "--signing"}, "--signing needs a value"},
        {{"keygen", "--signing", "a", "--signing", "b"}, "--signing given twice"},
        {{"keygen", "--signing", "a", "--no-passphrase=yes"}, "--no-passphrase takes no value"},
    };
    for (const auto& [args, part] : refusals) {
        SCOPED_TRACE(part);
        Options options;
        std::string error;
        EXPECT_FALSE(ParseOptions(args, &options, &error));
        EXPECT_EQ(error, part);
    }
    // The plain form is as it was: one KEYFILE, no signing key.
    Options options;
    std::string error;
    ASSERT_TRUE(ParseOptions({"keygen", "k.key"}, &options, &error)) << error;
    EXPECT_FALSE(options.hasSigning);
    EXPECT_EQ(options.input, "k.key");
    EXPECT_FALSE(ParseOptions({"keygen"}, &options, &error));
    EXPECT_EQ(error, "keygen: missing KEYFILE");
}

}  // namespace
}  // namespace lumisign::cli
