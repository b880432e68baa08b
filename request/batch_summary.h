// What a batch did, said once for every front end that runs one (the
// command line, lumisign-dask, the Dask example, through the C API and
// Python): the count of each image's exit class, the findings the lines
// leave to be read one by one, and the batch's exit status.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "request/batch_items.h"
#include "request/detect_verdict.h"

namespace lumisign {

// Whether blocks were checked for this verdict, so that the pixels no
// checked block covers are a finding worth a line; the other verdicts say
// in their own words that nothing was.
bool BlocksWereChecked(Verdict verdict);

class BatchSummary {
  public:
    explicit BatchSummary(BatchKind kind) : kind_(kind) {}

    // One image: its exit class (0 ok, 1 findings, 2 failed), its verdict
    // (NotChecked for an embedding or a failure), the pixels its report
    // says no checked block covers, and the caveat its verdict came with
    // (VerdictCaveat; null for none or when not known).
    void Add(int status, Verdict verdict, long long unprotectedPixels,
             const char* caveat = nullptr);

    std::size_t images() const { return counts_[0] + counts_[1] + counts_[2]; }
    // The summary's lines, without the program's name before them. A
    // caveat that any image's verdict came with is said once, first, so
    // that the block still ends as it did.
    std::vector<std::string> Lines() const;
    // 2 when an image failed (or none was found), 1 for findings, else 0.
    int ExitStatus() const;

  private:
    BatchKind kind_;
    std::size_t counts_[3] = {0, 0, 0};
    std::size_t needKey_ = 0;
    std::size_t unprotectedImages_ = 0;
    long long unprotectedPixels_ = 0;
    const char* caveat_ = nullptr;
};

// A verdict from its JSON name ("authentic", ...); NotChecked for null or
// a name that is none.
Verdict VerdictNamed(const char* name);

}  // namespace lumisign
