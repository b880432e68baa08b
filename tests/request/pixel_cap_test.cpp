#include "request/pixel_cap.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace lumisign {
namespace {

// Sets the cap's variable for one test and puts back what was there.
class CapSetTo {
  public:
    explicit CapSetTo(const char* value) {
        if (const char* was = std::getenv(PixelCapVariable())) {
            saved_ = was;
            had_ = true;
        }
        if (value != nullptr) {
            setenv(PixelCapVariable(), value, 1);
        } else {
            unsetenv(PixelCapVariable());
        }
    }
    ~CapSetTo() {
        if (had_) {
            setenv(PixelCapVariable(), saved_.c_str(), 1);
        } else {
            unsetenv(PixelCapVariable());
        }
    }
    CapSetTo(const CapSetTo&) = delete;
    CapSetTo& operator=(const CapSetTo&) = delete;

  private:
    std::string saved_;
    bool had_ = false;
};

TEST(PixelCap, AVariableThatIsNoPositiveWholeNumberIsMisset) {
    const struct {
        const char* value;
        bool misset;
    } cases[] = {
        {nullptr, false}, {"4096", false}, {"1", false},  {"0", true},
        {"-5", true},     {"lots", true},  {"12x", true}, {"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        const CapSetTo set(c.value);
        std::string text = "before";
        EXPECT_EQ(PixelCapMisset(&text), c.misset);
        EXPECT_EQ(text, c.misset ? c.value : "before");
    }
}

TEST(PixelCap, TheCapInForceIsTheVariables) {
    const CapSetTo set("4096");
    EXPECT_EQ(PixelCap(), 4096);
    EXPECT_STREQ(PixelCapVariable(), "LUMISIGN_MAX_PIXELS");
}

}  // namespace
}  // namespace lumisign
