#include "cli/messages.h"

#include <libintl.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstring>

#include "base/result_codes.h"
#include "request/result_texts.h"

namespace lumisign::cli {

void SetUpMessages(const std::string& localeDir) {
    // Messages only: numbers and character classes stay those of the C locale,
    // so parsing and the JSON output do not depend on the user's settings.
    std::setlocale(LC_MESSAGES, "");
    bindtextdomain(kTextDomain, localeDir.c_str());
    // LC_CTYPE stays at the C locale, so without this gettext would convert translations to that
    // locale's character set and lose the Chinese characters.
    bind_textdomain_codeset(kTextDomain, "UTF-8");
    // The system's reasons (strerror) fill in lines of ours that are English in
    // every locale; keep them English too rather than half translated.
    bindtextdomain("libc", "/nonexistent");
}

std::string LocaleDirBesideProgram() {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero; the string is therefore built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return LUMISIGN_INSTALL_LOCALEDIR;
    }
    std::string program(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = program.find_last_of('/');
    // For /opt/x/bin/lumisign-cli this keeps /opt/x/bin and appends /../ and the relative folder,
    // which leads to a folder below /opt/x.
    return program.substr(0, slash == std::string::npos ? 0 : slash) +
           "/../" LUMISIGN_RELATIVE_LOCALEDIR;
}

const std::vector<std::pair<const char*, const char*>>& DialogTexts() {
    // Any code without words of its own gets each pipeline's general failure.
    constexpr int kOtherCode = INT_MIN;
    static const std::vector<std::pair<const char*, const char*>> texts = {
        {kEmbedIncompleteText,
         "The input is incomplete or the message could not be read; please check."},
        {kDetectIncompleteText, "The input is incomplete; please check."},
        {kWrongExtensionText, "Wrong file type; please give the file extension correctly."},
        {kMessageEncodingText, "The message holds characters that GB18030 cannot encode."},
        {kMessageNotUtf8Text, "The message is not valid UTF-8 text."},
        {kWideSamplesText, "Unsupported sample depth; please use an 8-bit image."},
        {kAlphaOutputText,
         "The output format cannot hold the image's alpha channel; please write PNG or TIFF."},
        {kKeyFileErrorText, "The key file cannot be read; please check."},
        {kMapSaveErrorText, "The tamper map cannot be saved; please check the file name."},
        {EmbedResultText(kCannotOpen), "The image file cannot be opened."},
        {EmbedResultText(kBadChannels),
         "Unsupported number of image channels; please use a grey or colour image."},
        {EmbedResultText(kNotAnImage), "Wrong image file format; the image cannot be read."},
        {EmbedResultText(kImageTooLarge), "The image is too large to process."},
        {EmbedResultText(kEmbedOk), "Message embedded."},
        {EmbedResultText(kMessageTooLong), "The message is too long or the image too small."},
        {EmbedResultText(kCannotWrite),
         "The watermarked image cannot be saved; please check the output file name."},
        {EmbedResultText(kOtherCode), "Embedding the message failed."},
        {DetectResultText(kDetectOk), "Message extracted."},
        {DetectResultText(kNoEndMarker),
         "No message found (the image carries no watermark or it is badly damaged)."},
        {DetectResultText(kBufferTooSmall), "The message is too long to extract."},
        {DetectResultText(kOtherCode), "Detection failed."},
        {MessageFileReadText(kMessageFileCannotOpen), "The message file cannot be opened."},
        {MessageFileReadText(kMessageFileTooLarge), "The message file holds too much."},
        {MessageFileSaveText(kMessageFileCannotCreate),
         "The message file cannot be created; please check the file name."},
        {MessageFileSaveText(kMessageFileOk), "Message extracted and written to the message file."},
    };
    return texts;
}

const char* Say(const char* dialogText) {
    if (dialogText == nullptr) {
        return "";
    }
    for (const auto& [chinese, english] : DialogTexts()) {
        // Compares the characters, not the pointers, so a copy of a dialog text is found too.
        if (std::strcmp(chinese, dialogText) == 0) {
            return Tr(english);
        }
    }
    return dialogText;
}

const char* Tr(const char* english) {
    // dgettext returns its argument when no catalogue has the text, which is how other locales get
    // English.
    return dgettext(kTextDomain, english);
}

}  // namespace lumisign::cli
