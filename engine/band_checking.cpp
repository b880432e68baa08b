#include "engine/band_checking.h"

#include "base/result_codes.h"

namespace lumisign {

int CheckImage(ImageBands* bands, CheckingScheme* scheme, DetectReport* report) {
    report->width = bands->shape().cols;
    report->height = bands->shape().rows;
    if (const int refused = scheme->Start(bands->shape(), bands->second(), &report->fault);
        refused != 0) {
        return refused;
    }
    int stopped = 0;
    const bool read = bands->Pass(
                          [&](Band* band, int firstRow) {
                              stopped = scheme->CheckBand(band, firstRow);
                              return stopped == 0;
                          },
                          &report->fault) &&
                      scheme->ReadAgain(bands, &report->fault);
    if (stopped != 0) {
        return stopped;
    }
    if (!read) {
        return bands->failure() != 0 ? bands->failure() : kNotAnImage;
    }
    return scheme->Stop(report);
}

}  // namespace lumisign
