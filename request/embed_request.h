// An embedding as every front end asks for it: the checks in their fixed
// order, the message to bits, the pipeline, and the outcome in the users'
// words. Nothing is printed and no global is touched on the way (previews
// apart, which go where image/preview.h sends them), so requests may run on
// several threads at once.
#pragma once

#include <string>

#include <opencv2/core/mat.hpp>
#include "base/fault.h"

#include "engine/column_parity_scheme.h"
#include "engine/keyed/key_file.h"
#include "engine/scheme.h"
#include "request/detect_verdict.h"
#include "request/image_paths.h"
#include "request/message_channel.h"
#include "request/outcome_error.h"

namespace lumisign {

struct EmbedRequest {
    std::string input;  // image paths, as the file system takes them
    std::string output;
    MessageChannel source = MessageChannel::Text;
    std::string text;         // UTF-8; travels as GB18030 (as it is with MessageChannel::Bytes)
    std::string messageFile;  // its bytes travel as they are
    std::string keyFile;      // empty: the default scheme, unless key is set
    // The key itself, when the caller has it in memory; not owned. keyFile wins.
    const keyed::SecretKey* key = nullptr;
    bool previews = true;  // off: no preview window whatever the preview mode
    // Read and write the image band by band (engine/band_pipeline.h), with
    // memory bounded whatever its size, the previews drawn band by band
    // (engine/band_previews.h). The dialog keeps the whole image.
    bool streaming = false;
    ImagePathRule paths = ImagePathRule::BmpExtension;
    // With a key: sign with the recovery payload, so that altered blocks can
    // be rebuilt (engine/recovery/).
    bool recover = false;
};

struct EmbedOutcome {
    bool ok = false;
    Stage stage = Stage::Incomplete;
    int result = 0;  // the pipeline's code (base/result_codes.h); 0 when it did not run
    // A message that could not be had: its text, shown before the outcome's.
    const char* messageProblem = nullptr;
    const char* text = nullptr;   // the outcome, as the dialog and the CLI say it
    long long capacityBits = -1;  // what the image can carry; -1 unless it loaded
    long long messageBits = 0;
    int imageWidth = 0;  // the input's size; 0 unless it loaded
    int imageHeight = 0;
    bool keyShared = false;  // the key file can be read by others
    SchemeKind scheme = SchemeKind::Default;
    ErrorCode error = ErrorCode::None;  // None exactly when ok
    Fault fault;                        // the detail (file, system's reason) where one was found
};

// With a key file the keyed scheme runs and scheme is not used.
EmbedOutcome Embed(const EmbedRequest& request, const Scheme& scheme = ColumnParityScheme());

// How programs ask (the command line, the C API, Python, their batches):
// any lossless format in and out, read and written band by band unless a
// preview is watched. The dialog keeps its own rule for names.
void AsProgram(EmbedRequest* request);

// The same on pixels in memory (8-bit, 1 or 3 channels, BGR), marked in place:
// bytes is the message, key (null: the default scheme) is not owned. Never a preview.
EmbedOutcome EmbedInMemory(cv::Mat& image, const std::string& bytes, const keyed::SecretKey* key,
                           const Scheme& scheme = ColumnParityScheme());

// EmbedInMemory band by band from a caller's pixels (1, 3 or 4 channels,
// blue first when bgr) into out (the same size and type, or the pixels
// themselves), never copying them whole unless out overlaps them without
// being them. With a key a fourth channel is signed as alpha; the default
// scheme carries it unchanged. With recover (a key only) the pixels are
// signed with the recovery payload, read twice.
EmbedOutcome EmbedPixelsInBands(const cv::Mat& pixels, bool bgr, cv::Mat& out,
                                const std::string& bytes, const keyed::SecretKey* key,
                                const Scheme& scheme = ColumnParityScheme(), bool recover = false);

}  // namespace lumisign
