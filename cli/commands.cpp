#include "cli/commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "base/printable.h"
#include "base/result_codes.h"
#include "cli/messages.h"
#include "cli/passphrase_prompt.h"
#include "request/batch_summary.h"
#include "request/detect_request.h"
#include "request/embed_request.h"
#include "request/file_identity.h"
#include "request/image_paths.h"
#include "request/json_writer.h"
#include "request/outcome_json.h"
#include "request/output_conflicts.h"
#include "request/overlay.h"
#include "request/plural.h"
#include "request/result_texts.h"
#include "request/signed_json.h"
#include "request/signed_request.h"
#include "request/signing_keygen.h"
#include "request/tamper_map.h"

namespace lumisign::cli {

namespace {

int KeygenImage(const Options& options, Console* con);

// An outcome in the dialog's words, in the user's language.
void Report(Console* con, const char* text) {
    con->err += Say(text);
    con->err += '\n';
}

void PrintJson(Console* con, const JsonObject& object) {
    con->out += object.str() + "\n";
}

// One line that names the file a failure is about.
void Detail(Console* con, const std::string& text) {
    con->err += "lumisign-cli: " + text + "\n";
}

std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

// The outcome's recorded detail, each line under the tool's name.
void PrintFaultLines(Console* con, const Fault& fault) {
    con->err += PrefixedLines(fault);
}

int ExitStatus(ExitClass exit) {
    return static_cast<int>(exit);
}

// One line on what the default block code of an image leaves out, or nothing
// when every pixel lies in a full 8x8 block.
void NoteUnprotected(Console* con, int width, int height) {
    if (width < 8 || height < 8) {
        Detail(con,
               "not protected: the image has no full 8x8 block, so no change to it can be found");
        return;
    }
    const int columns = width % 8;
    const int rows = height % 8;
    if (columns == 0 && rows == 0) {
        return;
    }
    std::string strips;
    if (columns != 0) {
        strips = "the rightmost " + Count(columns, "column", "columns");
    }
    if (rows != 0) {
        strips +=
            (strips.empty() ? "the bottom " : " and the bottom ") + Count(rows, "row", "rows");
    }
    Detail(con, "not protected: " + strips +
                    " (outside the full 8x8 blocks); changes there cannot be found");
}

void WarnSharedKey(Console* con, bool shared, const std::string& path) {
    if (shared) {
        Detail(con, "warning: the key file " + Quoted(path) +
                        " can be read by other users; make it private with chmod 600");
    }
}

// A failure found before the request ran: its lines on stderr (line, unless
// empty, then the outcome's fault), and with --json the outcome's object.
template <typename Outcome>
int Refuse(Console* con, const Options& options, const std::string& line, const Outcome& outcome,
           const JsonObject& head, JsonObject (*toJson)(const Outcome&)) {
    if (!line.empty()) {
        Detail(con, line);
    }
    PrintFaultLines(con, outcome.fault);
    if (options.json) {
        JsonObject json = head;
        PrintJson(con, json.Append(toJson(outcome)));
    }
    return kExitError;
}

// The pixels worth a line of their own: where blocks were checked, those no
// block covers. The other verdicts say in their own words that nothing was.
long long PixelsLeftUnchecked(const DetectOutcome& outcome) {
    return BlocksWereChecked(outcome.verdict) ? std::max(outcome.unprotectedPixels, 0LL) : 0;
}

// The lines of a detection on standard error: the dialog's words, the
// recorded faults, and a line for what those words leave open.
void PrintDetectLines(Console* con, const Options& options, const DetectOutcome& outcome,
                      bool mapFailed) {
    // No keyed watermark for the key says itself in one line instead of the
    // dialog's "no message found"; the default scheme's verdicts that the
    // dialog's words leave open get a line of their own after them.
    if (outcome.verdict != Verdict::NoWatermarkForKey && outcome.text != nullptr) {
        Report(con, outcome.text);
    }
    // In the order of events: the image was checked, then the map failed.
    if (mapFailed) {
        Report(con, kMapSaveErrorText);
    }
    PrintFaultLines(con, outcome.fault);
    if (outcome.verdict == Verdict::NoWatermarkForKey || outcome.verdict == Verdict::NoWatermark ||
        outcome.verdict == Verdict::NeedsKey || outcome.verdict == Verdict::Unprotected) {
        Detail(con, Quoted(options.input) + ": " + outcome.verdictDetail);
    }
    if (outcome.verdict == Verdict::NeedsKey) {
        Detail(con, "check " + Quoted(options.input) + " with --key KEYFILE");
    }
    if (outcome.scheme == SchemeKind::Keyed && outcome.result == kDetectOk &&
        !outcome.messageAuthentic) {
        Detail(con, "the message is not authentic");
    }
    if (PixelsLeftUnchecked(outcome) > 0) {
        Detail(con, Quoted(options.input) + ": " +
                        Count(outcome.unprotectedPixels, "pixel lies", "pixels lie") +
                        " outside every checked block; changes there cannot be found");
    }
    if (outcome.caveat != nullptr) {
        Detail(con, outcome.caveat);
    }
}

// The lines of a detection for people: the message (a keyed one only when its
// tag holds), the count of altered blocks where blocks were compared, and the
// keyed verdict with its reason (the default scheme's other verdicts have
// said themselves on standard error).
void PrintDetectText(Console* con, const Options& options, const DetectOutcome& outcome) {
    const bool keyed = outcome.scheme == SchemeKind::Keyed;
    if (outcome.result == kDetectOk && !options.hasMessageFile &&
        (!keyed || outcome.messageAuthentic)) {
        con->out += outcome.messageText + "\n";
    }
    // No count where no block carries a watermark (never watermarked, or
    // keyed and checked without the key); the lines on standard error say so.
    if (outcome.blocksListed) {
        con->out += "altered blocks: " + std::to_string(outcome.altered.size()) + "\n";
    }
    if (const char* name = VerdictName(outcome.verdict); keyed && name != nullptr) {
        con->out += std::string("verdict: ") + name +
                    (outcome.verdictDetail.empty() ? "" : " (" + outcome.verdictDetail + ")") +
                    "\n";
    }
    if (outcome.restore == RestoreState::kWritten) {
        con->out += "restored blocks: " + std::to_string(outcome.restored.size()) + "\n";
        con->out += "unrestorable blocks: " + std::to_string(outcome.unrestorable.size()) + "\n";
    }
}

}  // namespace

void Console::Flush() {
    const std::string errText = Printable(err);
    const std::string outText = Printable(out);
    std::fputs(errText.c_str(), stderr);
    std::fputs(outText.c_str(), stdout);
    std::fflush(stdout);
    err.clear();
    out.clear();
}

int RunKeygen(const Options& options) {
    Console console;
    Console* con = &console;
    const int status = KeygenImage(options, con);
    console.Flush();
    return status;
}

int RunEmbed(const Options& options) {
    Console console;
    const int status = RunEmbed(options, JsonObject(), &console);
    console.Flush();
    return status;
}

int RunDetect(const Options& options) {
    Console console;
    const int status = RunDetect(options, JsonObject(), &console);
    console.Flush();
    return status;
}

namespace {

// The passphrase of a new signing key, from where the request rules say; no
// passphrase (*passphrase left empty) with --no-passphrase.
bool GetNewPassphrase(const Options& options, bool* protect, signed_keys::SecretBytes* passphrase,
                      Console* con) {
    Fault fault;
    *protect = true;
    switch (ChoosePassphraseSource(options.noPassphrase, options.hasPassphraseFile,
                                   StdinIsTerminal())) {
        case PassphraseSource::kNone:
            *protect = false;
            return true;
        case PassphraseSource::kFile:
            if (ReadPassphraseFile(options.passphraseFile, passphrase, &fault)) {
                return true;
            }
            PrintFaultLines(con, fault);
            return false;
        case PassphraseSource::kUnavailable:
            Detail(con,
                   "no passphrase: standard input is not a terminal; give --passphrase-file "
                   "FILE, or --no-passphrase for a key without one");
            return false;
        case PassphraseSource::kTerminal:
            break;
    }
    signed_keys::SecretBytes again;
    std::string error;
    if (!AskPassphrase("Passphrase for the new signing key: ", kMaxPassphraseBytes, passphrase,
                       &error) ||
        !AskPassphrase("The same passphrase again: ", kMaxPassphraseBytes, &again, &error)) {
        Detail(con, error);
        return false;
    }
    if (!AcceptTypedPassphrase(*passphrase, again, &fault)) {
        PrintFaultLines(con, fault);
        return false;
    }
    return true;
}

int SigningKeygen(const Options& options, Console* con) {
    // The files' names and the signer's are checked before anybody types a
    // passphrase for them.
    Fault fault;
    std::string publicFile;
    if (!CheckSigningKeyFiles(options.signingFile, &publicFile, &fault) ||
        !CheckSignerName(options.signerName, &fault)) {
        PrintFaultLines(con, fault);
        return kExitError;
    }
    bool protect = true;
    signed_keys::SecretBytes passphrase;
    if (!GetNewPassphrase(options, &protect, &passphrase, con)) {
        return kExitError;
    }
    SigningKeygenRequest request;
    request.keyFile = options.signingFile;
    request.name = options.signerName;
    request.passphrase = protect ? &passphrase : nullptr;
    const SigningKeygenOutcome made = MakeSigningKeys(request);
    if (!made.ok) {
        PrintFaultLines(con, made.fault);
        return kExitError;
    }
    Detail(con, "new signing key " + made.keyId + " written to " + Quoted(made.keyFile) +
                    (made.encrypted ? " (readable by its owner only, protected by a passphrase)"
                                    : " (readable by its owner only, NOT protected by a "
                                      "passphrase)") +
                    " and its public key to " + Quoted(made.publicFile) + " (readable by anyone)");
    return kExitOk;
}

int KeygenImage(const Options& options, Console* con) {
    if (options.hasSigning) {
        return SigningKeygen(options, con);
    }
    const keyed::KeyFileResult made = keyed::GenerateKeyFile(options.input);
    if (made.status != keyed::KeyFileStatus::kOk) {
        Detail(con, "cannot create the key file " + Quoted(options.input) + ": " + made.detail);
        return kExitError;
    }
    Detail(con, "new key written to " + Quoted(options.input) + " (readable by its owner only)");
    return kExitOk;
}

// The secret key's passphrase for signing: from --passphrase-file, typed
// once on a terminal, or none for a key that is not sealed. False when it
// cannot be had, with the lines said.
bool GetSigningPassphrase(const Options& options, signed_keys::SecretBytes* passphrase, bool* given,
                          Console* con) {
    Fault fault;
    bool sealed = false;
    *given = false;
    if (!SecretKeyIsSealed(options.signFile, &sealed, &fault)) {
        PrintFaultLines(con, fault);
        return false;
    }
    if (!sealed) {
        return true;
    }
    switch (ChoosePassphraseSource(options.noPassphrase, options.hasPassphraseFile,
                                   StdinIsTerminal())) {
        case PassphraseSource::kNone:
            Detail(con, "the secret key " + Quoted(options.signFile) +
                            " is protected by a passphrase: give --passphrase-file FILE");
            return false;
        case PassphraseSource::kFile:
            if (!ReadPassphraseFile(options.passphraseFile, passphrase, &fault)) {
                PrintFaultLines(con, fault);
                return false;
            }
            *given = true;
            return true;
        case PassphraseSource::kUnavailable:
            Detail(con, "no passphrase for " + Quoted(options.signFile) +
                            ": standard input is not a terminal; give --passphrase-file FILE");
            return false;
        case PassphraseSource::kTerminal:
            break;
    }
    std::string error;
    if (!AskPassphrase("Passphrase of the signing key: ", kMaxPassphraseBytes, passphrase,
                       &error)) {
        Detail(con, error);
        return false;
    }
    *given = true;
    return true;
}

int SignedEmbedImage(const Options& options, const JsonObject& head, Console* con) {
    const std::string conflict = OverwriteConflict(EmbedRoles(
        options.output, options.hasMessageFile ? options.messageFile : "", options.signFile));
    SignedEmbedOutcome outcome;
    signed_keys::SecretBytes passphrase;
    bool given = false;
    if (!conflict.empty()) {
        Detail(con, conflict);
        outcome.error = ErrorCode::Refused;
    } else if (!GetSigningPassphrase(options, &passphrase, &given, con)) {
        outcome.error = ErrorCode::KeyFile;
    } else {
        SignedEmbedRequest request;
        request.input = options.input;
        request.output = options.output;
        request.source = options.hasText ? MessageChannel::Text : MessageChannel::File;
        request.text = options.text;
        request.messageFile = options.messageFile;
        request.keyFile = options.signFile;
        request.passphrase = given ? &passphrase : nullptr;
        outcome = SignedEmbed(request);
        PrintFaultLines(con, outcome.fault);
        if (outcome.keyShared) {
            Detail(con, "warning: the secret key file " + Quoted(options.signFile) +
                            " can be read by other users; make it private with chmod 600");
        }
        if (outcome.ok) {
            Detail(con, Quoted(options.output) + " signed with key " + outcome.keyId);
        }
    }
    if (options.json) {
        JsonObject json = head;
        PrintJson(con, json.Append(SignedEmbedJson(outcome)));
    }
    return outcome.ok ? kExitOk : kExitError;
}

int SignedDetectImage(const Options& options, const JsonObject& head, Console* con) {
    SignedDetectRequest request;
    request.image = options.input;
    request.publicKeyFiles = options.verifyFiles;
    request.trustedDir = options.trustedDir;
    const SignedDetectOutcome outcome = SignedDetect(request);
    PrintFaultLines(con, outcome.fault);
    const signed_scheme::SignedReport& report = outcome.report;
    if (options.json) {
        JsonObject json = head;
        PrintJson(con, json.Append(SignedDetectJson(outcome)));
    } else if (outcome.checked) {
        if (report.message_authentic) {
            con->out += outcome.messageText + "\n";
        }
        con->out += std::string("verdict: ") + signed_scheme::SignedVerdictName(report.verdict) +
                    (report.detail.empty() ? "" : " (" + report.detail + ")") + "\n";
        if (!outcome.keyId.empty()) {
            con->out += "signer key: " + outcome.keyId +
                        (report.signer_name.empty() ? "" : " (" + report.signer_name + ")") + "\n";
        }
        if (report.verdict == signed_scheme::SignedVerdict::kAltered) {
            con->out += "altered blocks: " + std::to_string(report.altered_count) + "\n";
            con->out += "altered tiles: " + std::to_string(report.altered_tiles.size()) + "\n";
        }
    }
    if (outcome.checked && report.verdict == signed_scheme::SignedVerdict::kNeedsPublicKey) {
        Detail(con, "check " + Quoted(options.input) + " with --verify KEY.pub, the public key " +
                        outcome.keyId);
    }
    return ExitStatus(outcome.exit);
}

}  // namespace

int RunEmbed(const Options& options, const JsonObject& head, Console* con) {
    if (options.hasSign) {
        return SignedEmbedImage(options, head, con);
    }
    const std::string conflict = OverwriteConflict(
        EmbedRoles(options.output, options.hasMessageFile ? options.messageFile : "",
                   options.hasKey ? options.keyFile : ""));
    if (!conflict.empty()) {
        EmbedOutcome refused = EmbedRefused(ErrorCode::Refused, 0);
        refused.scheme = options.hasKey ? SchemeKind::Keyed : SchemeKind::Default;
        return Refuse(con, options, conflict, refused, head, &EmbedJson);
    }

    EmbedRequest request;
    request.input = options.input;
    request.output = options.output;
    request.source = options.hasText ? MessageChannel::Text : MessageChannel::File;
    request.text = options.text;
    request.messageFile = options.messageFile;
    request.keyFile = options.keyFile;
    request.recover = options.recover;
    AsProgram(&request);
    const EmbedOutcome outcome = Embed(request);

    // One outcome line: a message that cannot be had is the outcome (the
    // dialog follows its box with the empty-input one, which says no more).
    Report(con, outcome.messageProblem != nullptr ? outcome.messageProblem : outcome.text);
    PrintFaultLines(con, outcome.fault);
    WarnSharedKey(con, outcome.keyShared, options.keyFile);
    if (outcome.ok) {
        // The keyed tags cover every pixel, strips included.
        if (outcome.scheme == SchemeKind::Default) {
            NoteUnprotected(con, outcome.imageWidth, outcome.imageHeight);
        }
    }
    if (options.json) {
        JsonObject json = head;
        PrintJson(con, json.Append(EmbedJson(outcome)));
    }
    return outcome.ok ? kExitOk : kExitError;
}

int RunDetect(const Options& options, const JsonObject& head, Console* con) {
    if (!options.verifyFiles.empty() || options.hasTrusted) {
        return SignedDetectImage(options, head, con);
    }
    DetectOutcome refused = DetectRefused(ErrorCode::Refused);
    refused.scheme = options.hasKey ? SchemeKind::Keyed : SchemeKind::Default;
    const std::string conflict = OverwriteConflict(DetectRoles(
        options.input, options.hasKey ? options.keyFile : "", options.hasMap ? options.mapFile : "",
        options.hasRestore ? options.restoreFile : "",
        options.hasMessageFile ? options.messageFile : "",
        options.hasOverlay ? options.overlayFile : ""));
    if (!conflict.empty()) {
        return Refuse(con, options, conflict, refused, head, &DetectJson);
    }
    // Known before the image is examined, so nothing is half done; a folder
    // is refused as one, whatever its name's extension says.
    if (!options.input.empty() && options.hasMap &&
        OutputIsFolder(options.mapFile, "the tamper map", &refused.fault)) {
        Report(con, kMapSaveErrorText);
        refused.error = ErrorCode::MapSave;
        return Refuse(con, options, "", refused, head, &DetectJson);
    }
    if (!options.input.empty() && options.hasRestore &&
        OutputIsFolder(options.restoreFile, "the restored image", &refused.fault)) {
        refused.error = ErrorCode::RestoreSave;
        return Refuse(con, options, "", refused, head, &DetectJson);
    }
    if (!options.input.empty() && options.hasOverlay &&
        OutputIsFolder(options.overlayFile, "the overlay", &refused.fault)) {
        refused.error = ErrorCode::OverlaySave;
        return Refuse(con, options, "", refused, head, &DetectJson);
    }
    if (!options.input.empty() && options.hasOverlay && !PictureWritable(options.overlayFile)) {
        refused.error = ErrorCode::OverlaySave;
        return Refuse(con, options,
                      "cannot write the overlay " + Quoted(options.overlayFile) +
                          ": its extension names no image format that can be written",
                      refused, head, &DetectJson);
    }
    if (!options.input.empty() && options.hasMap && !PictureWritable(options.mapFile)) {
        Report(con, kMapSaveErrorText);
        refused.error = ErrorCode::MapSave;
        return Refuse(con, options,
                      "cannot write the tamper map " + Quoted(options.mapFile) +
                          ": its extension names no image format that can be written",
                      refused, head, &DetectJson);
    }

    if (!options.input.empty() && options.hasRestore && !PictureWritable(options.restoreFile)) {
        refused.error = ErrorCode::RestoreSave;
        return Refuse(con, options,
                      "cannot write the restored image " + Quoted(options.restoreFile) +
                          ": its extension names no image format that can be written",
                      refused, head, &DetectJson);
    }

    DetectRequest request;
    request.image = options.input;
    request.restoreFile = options.restoreFile;
    request.destination = options.hasMessageFile ? MessageChannel::File : MessageChannel::Text;
    request.messageFile = options.messageFile;
    request.keyFile = options.keyFile;
    MapWhenPreviewed(&request);
    AsProgram(&request);
    // The map is the command line's own file of the outcome; its fault lines
    // come after the dialog's words, with the outcome's.
    // The map and the overlay are drawn from the image read again band by
    // band, and placed with the request's own files, all or none.
    bool mapFailed = false;
    if (options.hasMap || options.hasOverlay) {
        request.writeAlso = [&](DetectOutcome* found) {
            if (options.hasMap && found->verified) {
                mapFailed = !WriteTamperMap(options.mapFile, options.input, *found, &found->fault);
                if (mapFailed) {
                    found->error = ErrorCode::MapSave;
                    return false;
                }
            }
            // The picture as it is, drawn for every image that was examined,
            // all of it hatched where nothing could be checked.
            if (options.hasOverlay && found->verdict != Verdict::NotChecked) {
                Fault fault;
                if (!WriteOverlay(options.overlayFile, options.input, *found, options.hasRestore,
                                  &fault)) {
                    if (fault.empty()) {
                        fault.Record("cannot write the overlay '%s'", options.overlayFile.c_str());
                    }
                    found->fault.Append(fault);
                    found->error = ErrorCode::OverlaySave;
                    return false;
                }
                con->overlayWritten = true;
            }
            return true;
        };
    }
    DetectOutcome outcome = Detect(request);

    // The message bits are a diagnostic, shown with --verbose only.
    if (outcome.result == kDetectOk && options.verbose) {
        con->err += outcome.messageBits + "\n\n";
    }
    PrintDetectLines(con, options, outcome, mapFailed);
    WarnSharedKey(con, outcome.keyShared, options.keyFile);
    con->row = ReportRowOf(options.input, "", outcome);
    con->unprotectedPixels = PixelsLeftUnchecked(outcome);
    con->verdict = outcome.verdict;
    con->caveat = outcome.caveat;

    if (options.json) {
        JsonObject json = head;
        PrintJson(con, json.Append(DetectJson(outcome)));
    } else {
        PrintDetectText(con, options, outcome);
    }
    return ExitStatus(outcome.exit);
}

}  // namespace lumisign::cli
