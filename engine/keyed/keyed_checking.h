// The keyed scheme as the check seam runs it (engine/band_checking.h): the
// first read gathers the stream bits and checks the image's own grid where
// its first blocks name an identifier; the further reads are the header
// search's (version 2, then the read-only version 1); the conclusion is the
// keyed report and the pipelines' result code.
#pragma once

#include <memory>
#include <string>

#include "engine/band_checking.h"
#include "engine/keyed/key_file.h"
#include "engine/keyed/keyed_scheme.h"

namespace lumisign::keyed {

namespace v2 {
struct FirstPass;
class FirstPassReader;
}  // namespace v2

class KeyedChecking : public CheckingScheme {
  public:
    // out receives the report; where names the image in a fault.
    KeyedChecking(const SecretKey& key, KeyedReport* out, const char* where);
    ~KeyedChecking() override;

    int Start(const ImageShape& shape, SecondThread* second, Fault* fault) override;
    int CheckBand(Band* band, int firstRow) override;
    bool ReadAgain(ImageBands* bands, Fault* fault) override;
    int Stop(DetectReport* report) override;

    // The file held a fourth byte a pixel that was read as nothing (a 32-bit
    // BMP without masks), which some viewers show as alpha: it was never
    // signed, so no verdict may pass it.
    void SetUnsignedFourthByte(bool unread) { fourthByteUnread_ = unread; }

    // Whether the check came to a conclusion or a refusal; false after a
    // read that failed. firstReadDone: the first read was whole.
    bool stopped() const { return stopped_; }
    bool firstReadDone() const { return firstDone_; }

  private:
    const SecretKey& key_;
    KeyedReport* out_;
    std::string where_;
    std::unique_ptr<v2::FirstPass> first_;
    std::unique_ptr<v2::FirstPassReader> reader_;
    bool firstDone_ = false;
    bool stopped_ = false;
    bool fourthByteUnread_ = false;
};

}  // namespace lumisign::keyed
