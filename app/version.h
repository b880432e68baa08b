// The program's version, name and copyright line.
#pragma once

namespace lumisign::app {

// The one place that states the version; app/CMakeLists.txt checks it against the project's.
inline constexpr char kVersion[] = "1.0.0.1";

inline constexpr char kProductName[] = "Lumisign";
inline constexpr char kLegalCopyright[] = "Copyright (C) Lumisign 项目";

}  // namespace lumisign::app
