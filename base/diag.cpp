/*
 * Holds one atomic stream pointer shared by all threads; null, even when set later, selects
 * standard output.
 */
#include "base/diag.h"

#include <atomic>

namespace lumisign {

namespace {
std::atomic<FILE*> g_stream{nullptr};
}  // namespace

FILE* DiagStream() {
    FILE* stream = g_stream.load();
    return stream != nullptr ? stream : stdout;
}

void SetDiagStream(FILE* stream) {
    g_stream.store(stream);
}

}  // namespace lumisign
