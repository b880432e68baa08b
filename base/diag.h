// Where the library's diagnostics and the detection echo go. Standard output
// by default; a program that keeps standard output for itself points it elsewhere.
#pragma once

#include <cstdio>

namespace lumisign {

FILE* DiagStream();
void SetDiagStream(FILE* stream);

}  // namespace lumisign
