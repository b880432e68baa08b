// The provider for the command line: OpenCV's codec and window libraries, and
// libpng and libtiff, are loaded, through small modules of ours, the first
// time a file or a preview needs them. The modules sit at a fixed place
// relative to the program itself, never at one the environment could choose.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "base/pending_files.h"
#include "image/format_calls.h"
#include "image/opencv_calls.h"

#ifndef LUMISIGN_MODULE_DIR
#error "LUMISIGN_MODULE_DIR: the modules' folder relative to the program's"
#endif

namespace lumisign {

namespace {

template <typename Table>
struct Loaded {
    const Table* table = nullptr;
    std::string error;
};

std::string ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return std::string();
    }
    const std::string program(path, static_cast<std::size_t>(n));
    return program.substr(0, program.find_last_of('/'));
}

template <typename Table>
Loaded<Table> Load(const char* file, const char* entry, int version) {
    Loaded<Table> loaded;
    const std::string folder = ProgramFolder();
    if (folder.empty()) {
        loaded.error = "the program's own folder is unknown";
        return loaded;
    }
    const std::string path = folder + "/" LUMISIGN_MODULE_DIR "/" + file;
    // Kept for the life of the process: OpenCV keeps threads and windows.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = dlerror();
        loaded.error = why != nullptr ? why : path + ": cannot be loaded";
        return loaded;
    }
    // A module that writes files lists its temporary ones on the program's
    // list, so that a stopped program removes them too.
    using Share = void (*)(const PendingFileCalls*);
    if (const auto share = reinterpret_cast<Share>(dlsym(module, "lumisign_use_pending_files"))) {
        share(PendingFilesHere());
    }
    using Entry = const Table* (*)();
    const auto find = reinterpret_cast<Entry>(dlsym(module, entry));
    const Table* table = find != nullptr ? find() : nullptr;
    if (table == nullptr || table->version != version) {
        loaded.error = path + ": not a module of this version of the program";
        return loaded;
    }
    loaded.table = table;
    return loaded;
}

template <typename Table>
const Table* Reported(const Loaded<Table>& loaded, const char* what, Fault* fault) {
    if (loaded.table == nullptr && fault != nullptr) {
        fault->Record("cannot load %s: %s", what, loaded.error.c_str());
    }
    return loaded.table;
}

}  // namespace

const CodecCalls* OpencvCodecs(Fault* fault) {
    static const Loaded<CodecCalls> loaded =
        Load<CodecCalls>("lumisign-opencv-codecs.so", "lumisign_opencv_codecs", kCodecCallsVersion);
    return Reported<CodecCalls>(loaded, "OpenCV's image codecs", fault);
}

const WindowCalls* OpencvWindows(Fault* fault) {
    static const Loaded<WindowCalls> loaded = Load<WindowCalls>(
        "lumisign-opencv-windows.so", "lumisign_opencv_windows", kWindowCallsVersion);
    return Reported<WindowCalls>(loaded, "OpenCV's windows", fault);
}

#ifndef LUMISIGN_NO_FORMAT_LOADER
const FormatCalls* PngTiffFormats(Fault* fault) {
    static const Loaded<FormatCalls> loaded =
        Load<FormatCalls>("lumisign-png-tiff.so", "lumisign_png_tiff_formats", kFormatCallsVersion);
    return Reported<FormatCalls>(loaded, "the PNG and TIFF codecs", fault);
}
#endif

}  // namespace lumisign
