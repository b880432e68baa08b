// The TIFF band decoder on arbitrary bytes (fuzz/band_reader_fuzz.h).
#include "fuzz/band_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return lumisign::fuzz::FuzzBandDecoder(lumisign::OpenTiffReader, "band.tiff", data, size);
}
