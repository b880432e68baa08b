// The one JSON form of an outcome, member for member, for every front end: the
// command line's single and batch reports, the C interface and Python. Front
// ends put their own members (the image's path, its output) before these.
#pragma once

#include "request/detect_request.h"
#include "request/embed_request.h"
#include "request/json_writer.h"

namespace lumisign {

JsonObject DetectJson(const DetectOutcome& outcome);
JsonObject EmbedJson(const EmbedOutcome& outcome);

// An outcome for a failure the front end finds before any request runs (an
// output that would overwrite an input, say); detail is the English line.
DetectOutcome DetectRefused(ErrorCode error);
EmbedOutcome EmbedRefused(ErrorCode error, long long messageBits);

}  // namespace lumisign
