#include "engine/band_output.h"

#include <utility>

#include "base/result_codes.h"

namespace lumisign {

BandFormat FormatOf(const ImageShape& shape) {
    BandFormat format;
    format.width = shape.cols;
    format.height = shape.rows;
    format.channels = shape.colours;
    format.alpha = shape.alpha;
    return format;
}

int SignedOutputRefused(const ImageBands& bands, const char* input, const char* output,
                        std::vector<DisplayItem>* display, EmbedReport* report) {
    // The alpha plane is signed with the colours and goes out beside them,
    // or nothing does.
    if (bands.shape().alpha && !OutputKeepsAlpha(output, input, &report->fault)) {
        report->alphaRefused = true;
        return kBadChannels;
    }
    return DisplayItemsWritten(output, bands.extras(), display, &report->fault) ? 0 : kCannotWrite;
}

std::unique_ptr<BandWriter> OutputWriter(const ImageBands& bands, const char* output,
                                         const WriterWrap& wrap, Fault* fault) {
    const BandFormat format = FormatOf(bands.shape());
    std::unique_ptr<BandWriter> writer = CreateBandWriter(output, format, bands.extras(), fault);
    if (writer != nullptr && wrap) {
        writer = wrap(std::move(writer), format);
    }
    return writer;
}

}  // namespace lumisign
