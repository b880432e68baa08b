/*
 * Function-local statics set up the process and create the scratch folder once, on first use, and
 * later calls reuse them.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/diag.h"
#include "image/preview.h"

namespace lumisign::fuzz {

namespace {

const std::string& ScratchFolder() {
    static const std::string folder = [] {
        std::string pattern = "/tmp/lumisign-fuzz-XXXXXX";
        // mkdtemp replaces the X characters in place, so pattern then names the new folder.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        return pattern;
    }();
    return folder;
}

}  // namespace

void Setup() {
    static const bool done = [] {
        SetPreviewMode(PreviewMode::Headless);
        // If this open fails, the diagnostics stream stays as it was.
        if (FILE* null = std::fopen("/dev/null", "w")) {
            SetDiagStream(null);
        }
        setenv("LUMISIGN_MAX_PIXELS", "1048576", 0);
        return true;
    }();
    (void)done;
}

std::string ScratchFile(const char* name) {
    return ScratchFolder() + "/" + name;
}

void WriteScratch(const std::string& path, const std::uint8_t* data, std::size_t size) {
    // Mode "wb" truncates, so a shorter input keeps no tail of the previous one.
    FILE* file = std::fopen(path.c_str(), "wb");
    // fclose is checked too, since buffered bytes may fail only when flushed.
    if (file == nullptr || (size > 0 && std::fwrite(data, 1, size, file) != size) ||
        std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

}  // namespace lumisign::fuzz
