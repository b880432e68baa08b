// The program's version, name and copyright line.
#pragma once

#include "base/version.h"

namespace lumisign::app {

inline constexpr const char* kVersion = kProductVersion;

inline constexpr char kProductName[] = "Lumisign";
inline constexpr char kLegalCopyright[] = "Copyright (C) Lumisign 项目";

}  // namespace lumisign::app
