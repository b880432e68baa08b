// A keyed check's conclusion: the verdict, its typed reason and the English
// detail that goes with it, set together so that they cannot disagree. The
// reasons whose words need no count or name have them here, once.
#pragma once

#include <string>

#include "base/verdict_reason.h"
#include "engine/keyed/keyed_scheme.h"

namespace lumisign::keyed {

// The detail of a reason that says the same every time; nullptr for the
// reasons whose detail names a count, channels or display items.
const char* FixedDetail(VerdictReason reason);

// Sets the verdict and the reason, and the detail: detail when given, else
// the reason's fixed one (empty for None).
void Conclude(KeyedReport* report, Verdict verdict, VerdictReason reason,
              std::string detail = std::string());

}  // namespace lumisign::keyed
