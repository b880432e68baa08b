// The tool's words follow the locale: the dialog's Chinese in Chinese
// locales, English elsewhere; the JSON report is the same in every locale.
#include <libintl.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_fixtures.h"
#include "cli/messages.h"
#include "cli/run_cli.h"
#include "support/temp_dir.h"

extern "C" int _nl_msg_cat_cntr;  // glibc: bumped to drop gettext's cache

namespace lumisign::test {
namespace {

BoundedRun RunIn(const std::vector<std::pair<std::string, std::string>>& env,
                 const std::vector<std::string>& args) {
    Limits limits;
    limits.env = env;
    return RunCliBounded(args, limits);
}

TEST(CliLocaleTest, WordsFollowTheLocale) {
    TempDir dir;
    const std::string missing = dir.file("missing.bmp");
    struct Case {
        std::vector<std::pair<std::string, std::string>> env;
        const char* outcome;
    };
    const Case cases[] = {
        {{{"LANGUAGE", "zh_CN"}, {"LC_ALL", "C.UTF-8"}}, "图像文件打开错误!\n"},
        {{{"LANGUAGE", "zh_TW"}, {"LC_ALL", "C.UTF-8"}}, "图像文件打开错误!\n"},
        {{{"LANGUAGE", ""}, {"LC_ALL", "C.UTF-8"}}, "The image file cannot be opened.\n"},
        {{{"LANGUAGE", "de_DE:fr"}, {"LC_ALL", "C.UTF-8"}}, "The image file cannot be opened.\n"},
        {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", "C"}}, "The image file cannot be opened.\n"},
    };
    std::set<std::string> reports;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env[0].second + " " + c.env[1].second);
        const BoundedRun run = RunIn(c.env, {"detect", missing});
        EXPECT_EQ(run.status, 2);
        // The line that names the file stays English, its reason included.
        EXPECT_EQ(run.err, std::string(c.outcome) + "lumisign-cli: cannot open '" + missing +
                               "': no such file or directory\n");
        const BoundedRun json = RunIn(c.env, {"detect", missing, "--json"});
        reports.insert(json.out);
    }
    ASSERT_EQ(reports.size(), 1U);
    const Json report = ParseReport(*reports.begin());
    EXPECT_EQ(report["error"].text, "the image file cannot be opened");
    EXPECT_EQ(report["error_code"].text, "cannot_open");
}

// Scripts parse the JSON lines: the same bytes under every locale, English
// errors included, while the words on standard error change with it.
TEST(CliLocaleTest, JsonIsTheSameInEveryLocale) {
    TempDir dir;
    const std::string in = MakeTexturedImage(dir.file("in.bmp"), 3);
    const std::string small = MakeTexturedImage(dir.file("small.bmp"), 1, 8, 8);
    const std::string marked = dir.file("marked.bmp");
    ASSERT_EQ(RunCli({"embed", in, marked, "--text", "水印 ok"}).status, 0);
    ASSERT_TRUE(WriteFileBytes(dir.file("text.bmp"), "no image"));
    using Env = std::vector<std::pair<std::string, std::string>>;
    const Env chinese = {{"LANGUAGE", "zh_CN"}, {"LC_ALL", "C.UTF-8"}};
    const Env locales[] = {
        chinese,
        {{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", "zh_CN.UTF-8"}},
        {{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", "C"}},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"detect", marked, "--json"},
        {"detect", in, "--json"},
        {"detect", dir.file("missing.bmp"), "--json"},
        {"detect", dir.file("text.bmp"), "--json"},
        {"detect", marked, "--map", dir.file("none/map.png"), "--json"},
        {"embed", in, dir.file("out.bmp"), "--text", "", "--json"},
        {"embed", small, dir.file("out.bmp"), "--text", "far too long", "--json"},
        {"embed", in, dir.file("out.bmp"), "--text", "好", "--json"},
        {"detect", dir.file(""), marked, "--jobs", "1"},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[1] + " " + command[2]);
        std::string first;
        for (const Env& env : locales) {
            SCOPED_TRACE(env.back().second);
            const BoundedRun run = RunIn(env, command);
            ASSERT_FALSE(run.out.empty()) << run.err;
            if (&env == &locales[0]) {
                first = run.out;
                // The words followed the locale, so the runs did differ.
                EXPECT_NE(run.err.find_first_of("\xe4\xe5\xe6\xe7\xe8\xe9"), std::string::npos)
                    << run.err;
            }
            EXPECT_EQ(run.out, first);
        }
        // Every "error" that is not null is English: no byte beyond ASCII.
        for (std::size_t at = first.find("\"error\": \""); at != std::string::npos;
             at = first.find("\"error\": \"", at + 1)) {
            const std::size_t end = first.find('"', at + 10);
            const std::string error = first.substr(at + 10, end - at - 10);
            EXPECT_TRUE(std::all_of(error.begin(), error.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x80;
            })) << error;
        }
    }
}

// Every dialog text has English words of its own, and the Chinese catalogue
// gives back exactly the dialog's words.
TEST(CliLocaleTest, CatalogueHoldsTheDialogWords) {
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("LANGUAGE", "zh_CN", 1);
    cli::SetUpMessages(LUMISIGN_LOCALE_DIR);
    ++_nl_msg_cat_cntr;
    std::set<std::string> english;
    for (const auto& [chinese, words] : cli::DialogTexts()) {
        SCOPED_TRACE(words);
        EXPECT_STREQ(cli::Say(chinese), chinese);
        EXPECT_TRUE(english.insert(words).second) << "two texts with the same English words";
    }
    EXPECT_STREQ(cli::Say("not a dialog text"), "not a dialog text");

    setenv("LANGUAGE", "en", 1);
    ++_nl_msg_cat_cntr;
    for (const auto& [chinese, words] : cli::DialogTexts()) {
        EXPECT_STREQ(cli::Say(chinese), words);
    }
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    std::setlocale(LC_MESSAGES, "C");
}

// Every "--name" in the text: two dashes, a lower-case letter, then letters and dashes.
std::set<std::string> LongOptions(const std::string& text) {
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    std::set<std::string> found;
    for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 1)) {
        std::size_t end = at + 2;
        if (end >= text.size() || !lower(text[end])) {
            continue;
        }
        while (end < text.size() && (lower(text[end]) || text[end] == '-')) {
            ++end;
        }
        found.insert(text.substr(at, end - at));
        at = end - 1;  // the next search starts after this name
    }
    return found;
}

// The man page is made from --help: the same options, the same version.
TEST(CliManPageTest, AgreesWithHelp) {
    std::string page = ReadFileBytes(LUMISIGN_MAN_PAGE);
    ASSERT_FALSE(page.empty());
    // roff writes a minus as \- and switches fonts with \fB, \fI and \fR.
    for (const char* escape : {"\\fB", "\\fI", "\\fR", "\\"}) {
        for (std::size_t at = page.find(escape); at != std::string::npos;
             at = page.find(escape, at)) {
            page.erase(at, std::strlen(escape));
        }
    }
    const BoundedRun help = RunIn({{"LANGUAGE", "en"}}, {"--help"});
    ASSERT_EQ(help.status, 0);
    const std::set<std::string> options = LongOptions(help.out);
    EXPECT_GE(options.size(), 12U);
    EXPECT_EQ(LongOptions(page), options);
    for (const char* part : {"embed --out-dir DIR", "keygen KEYFILE", "1.0.0.1",
                             "JSON output is the same in every locale"}) {
        EXPECT_TRUE(HasText(page, part));
    }
}

}  // namespace
}  // namespace lumisign::test
