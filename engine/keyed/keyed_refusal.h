// The keyed scheme's refusals in the pipelines' result codes.
#pragma once

#include <string>

#include "base/fault.h"
#include "engine/keyed/keyed_scheme.h"

namespace lumisign {

// 0 for kOk; an internal error is recorded in fault with detail, naming path.
int KeyedRefusal(keyed::KeyedStatus status, const std::string& detail, const char* path,
                 Fault* fault);

}  // namespace lumisign
