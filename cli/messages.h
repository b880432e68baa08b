// The tool's words in the user's language through gettext: Chinese locales get
// the dialog's own words, every other locale English. JSON never goes through here.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lumisign::cli {

inline constexpr char kTextDomain[] = "lumisign-cli";

// Takes the message locale from the environment and binds the catalogues in
// localeDir (the folder that holds zh/LC_MESSAGES/lumisign-cli.mo). Output is
// UTF-8 whatever the locale's character set, as it always was.
void SetUpMessages(const std::string& localeDir);
// share/locale beside the folder of the running program, so that the build
// tree and any installation prefix find their own catalogues.
std::string LocaleDirBesideProgram();

// An outcome text of the request layer (the dialog's words) in the user's
// language; any other text comes back unchanged.
const char* Say(const char* dialogText);
// One of the tool's own English texts, translated where a catalogue has it.
const char* Tr(const char* english);

// Every dialog text with its English words, for the tests.
const std::vector<std::pair<const char*, const char*>>& DialogTexts();

}  // namespace lumisign::cli
