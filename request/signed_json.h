// The signed scheme's outcomes as JSON members: "scheme": "signed", the
// verdict, who signed and when, the altered blocks and tiles.
#pragma once

#include "request/json_writer.h"
#include "request/signed_request.h"

namespace lumisign {

JsonObject SignedEmbedJson(const SignedEmbedOutcome& outcome);
JsonObject SignedDetectJson(const SignedDetectOutcome& outcome);

}  // namespace lumisign
