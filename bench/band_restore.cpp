// lumisign_band_restore IMAGE KEY OUT: the keyed check of IMAGE band by band
// and its restore into OUT band by band (engine/recovery/restore.h
// RestoreBands), the work `lumisign-cli detect IMAGE --key KEY --restore OUT`
// does once it restores band by band, for its peak memory as a whole
// process. Prints "<restored> <unrestorable>"; exit status 0 when OUT was
// written, 1 otherwise.
#include <cstdio>
#include <memory>

#include "base/fault.h"
#include "engine/image_bands.h"
#include "engine/keyed/key_file.h"
#include "engine/keyed/keyed_scheme.h"
#include "engine/recovery/restore.h"
#include "image/band_io.h"

int main(int argc, char** argv) {
    using namespace lumisign;
    if (argc != 4) {
        std::fprintf(stderr, "Usage: lumisign_band_restore IMAGE KEY OUT\n");
        return 2;
    }
    keyed::SecretKey key;
    if (const keyed::KeyFileResult read = keyed::ReadKeyFile(argv[2], &key);
        read.status != keyed::KeyFileStatus::kOk) {
        std::fprintf(stderr, "lumisign_band_restore: %s: %s\n", argv[2], read.detail.c_str());
        return 2;
    }
    Fault fault;
    OpenResult opened = OpenResult::Ok;
    const std::unique_ptr<ImageBands> bands =
        FileBands(argv[1], &opened, &fault, ReadFor::kChecking);
    if (bands == nullptr) {
        std::fprintf(stderr, "lumisign_band_restore: %s does not open band by band\n%s", argv[1],
                     fault.detail().c_str());
        return 1;
    }
    keyed::KeyedReport report = keyed::KeyedVerifyBands(bands.get(), key, &fault);
    if (report.status != keyed::KeyedStatus::kOk || !recovery::Recoverable(report)) {
        std::fprintf(stderr, "lumisign_band_restore: nothing to restore from: %s\n%s",
                     report.detail.c_str(), fault.detail().c_str());
        return 1;
    }
    BandFormat format;
    format.width = bands->shape().cols;
    format.height = bands->shape().rows;
    format.channels = bands->shape().colours;
    format.alpha = bands->shape().alpha;
    const std::unique_ptr<BandWriter> writer =
        CreateBandWriter(argv[3], format, bands->extras(), &fault);
    recovery::RestoreReport rebuilt;
    if (writer == nullptr ||
        recovery::RestoreBands(bands.get(), key, &report, writer.get(), &rebuilt, &fault) !=
            recovery::BandRestore::kWritten) {
        std::fprintf(stderr, "lumisign_band_restore: not restored\n%s", fault.detail().c_str());
        return 1;
    }
    std::printf("%zu %zu\n", rebuilt.restored.size(), rebuilt.unrestorable.size());
    return 0;
}
