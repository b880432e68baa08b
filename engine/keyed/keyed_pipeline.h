// The embedding and detection pipelines for the keyed scheme: the image is
// opened, loaded and saved exactly as for the default scheme, and the results
// are the codes of base/result_codes.h. Reentrant; nothing is printed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/band_pipeline.h"
#include "engine/image_bands.h"
#include "engine/keyed/key_file.h"
#include "engine/keyed/keyed_scheme.h"
#include "engine/pipeline.h"

namespace lumisign {

// bytes is the message. report->capacity is in bits (whole bytes) once the image loaded.
int KeyedEmbedImage(const char* input, const char* output, const std::string& bytes,
                    const keyed::SecretKey& key, EmbedReport* report,
                    const EmbedOptions& options = EmbedOptions()) noexcept;

// The same embed band by band of a file's bands (FileBands) into output:
// the file and the codes KeyedEmbedImage gives. input names the file in a
// fault. With recover, the image is signed with the recovery payload
// (payload kind 1, engine/recovery/): read once for the blocks' references,
// then signed. Its previews come only through wrap, as BandEmbedFile's.
int KeyedSignFileBands(ImageBands* bands, const char* input, const char* output,
                       const std::string& bytes, const keyed::SecretKey& key, EmbedReport* report,
                       bool recover = false, const WriterWrap& wrap = nullptr) noexcept;

// Signs bands (after the scheme's refusals, open() makes the output: null
// when it cannot, which is kCannotWrite; open null signs the bands where
// they lie): the engine of every keyed embed. where names the image in a
// fault. fixedId replaces the random identifier; only test vectors pass one.
// display is what the output file holds that viewers apply to the picture
// (DisplayItemsWritten, image/band_io.h), which the signature covers.
int SignImageBands(ImageBands* bands, const std::function<BandWriter*()>& open,
                   const std::string& bytes, const keyed::SecretKey& key, const char* where,
                   bool recover, EmbedReport* report, const keyed::ImageId* fixedId = nullptr,
                   const std::vector<DisplayItem>& display = {});

// Signs a caller's pixels (8-bit; 1, 3 or 4 channels, blue first when bgr,
// a fourth channel signed as alpha and never changed) band by band into out
// (the same size and type; it may be pixels itself), never copying them
// whole: the codes and report of KeyedEmbedPixels on the same pixels.
int KeyedEmbedPixelsInBands(const cv::Mat& pixels, bool bgr, cv::Mat& out, const std::string& bytes,
                            const keyed::SecretKey& key, EmbedReport* report,
                            bool recover = false) noexcept;

// kDetectOk when the message was read, kNoEndMarker when it was not (keyed->verdict
// then says why); failures to load as for DetectImage. The block grid and the
// altered blocks are filled unless the verdict is kNoWatermarkForKey; they count
// from the grid's origin (keyed->grid_y, keyed->grid_x), which is (0, 0) unless the
// top or left was cut off. The map paints the failing blocks white.
int KeyedDetectImage(const char* path, const DetectOptions& options, const keyed::SecretKey& key,
                     keyed::KeyedReport* keyed, DetectReport* report) noexcept;

// The same check of an image's bands (a file's, FileBands, or a caller's
// pixels), without a map or a preview, through the check seam: read once
// when it is at its signed size, twice when the search must look at other
// grids (a crop, a shift, a collage, another key), in memory of a few bands
// and one bit a pixel. where names the image in a fault. The codes
// KeyedDetectImage gives. With restorePath, the restore of KeyedDetectImage
// follows, band by band again (recovery::RestoreBands): report->restore says
// what came of it.
int KeyedCheckBands(ImageBands* bands, const char* where, const keyed::SecretKey& key,
                    keyed::KeyedReport* keyed, DetectReport* report,
                    const char* restorePath = nullptr) noexcept;

// The same over a caller's pixels (8-bit; 1, 3 or 4 channels, blue first
// when bgr, a fourth channel signed as alpha), which are never changed or
// copied whole; kBadChannels for other types.
int KeyedBandDetectPixels(const cv::Mat& pixels, bool bgr, const keyed::SecretKey& key,
                          keyed::KeyedReport* keyed, DetectReport* report) noexcept;

// KeyedBandDetectPixels, then for pixels signed with the recovery payload
// the restore: restored (the same size and type as pixels, in their channel
// order) gets the pixels with every failing block rebuilt, alpha as it was;
// report->restore says what came of it, report->restored and
// report->unrestorable list the blocks.
int KeyedRestorePixels(const cv::Mat& pixels, bool bgr, const keyed::SecretKey& key,
                       cv::Mat& restored, keyed::KeyedReport* keyed, DetectReport* report) noexcept;

// The same on pixels in memory (8-bit, 1, 3 or 4 channels, BGR(A); alpha is
// signed, never changed), marked or painted
// in place; no preview is ever asked for.
int KeyedEmbedPixels(cv::Mat& image, const std::string& bytes, const keyed::SecretKey& key,
                     EmbedReport* report) noexcept;
int KeyedDetectPixels(cv::Mat& image, const DetectOptions& options, const keyed::SecretKey& key,
                      keyed::KeyedReport* keyed, DetectReport* report) noexcept;

// Whether the image file holds a keyed watermark's header (readable without
// the key): false when it does not, or cannot be loaded.
bool KeyedHeaderInFile(const char* path) noexcept;

}  // namespace lumisign
