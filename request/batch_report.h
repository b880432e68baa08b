// The rules of a batch's per-image pictures and of its report page: what
// file an image's map, overlay or restored copy gets in the folder named for
// it, which verdicts share a colour, and how user data (messages, file names)
// is put into HTML. Front ends only write what these give.
#pragma once

#include <string>
#include <vector>

#include "request/detect_request.h"
#include "request/detect_verdict.h"

namespace lumisign {

enum class BatchPicture { Map, Overlay, Restore };

// The path below the batch's folder for an image's picture, from the image's
// name below its folder PATH (its file name for a file named on the command
// line): the map and the overlay add ".map.png" and ".overlay.png" to the
// whole name, so images that differ only in their extension keep apart; the
// restored image keeps the name, and with it the format. Empty when relative
// is no name a file can have below a folder (empty, absolute, or with an
// empty, "." or ".." part).
std::string BatchPictureName(const std::string& relative, BatchPicture picture);

// The colour class of a verdict on the report page: authentic, a finding, or
// an image that could not be checked.
enum class VerdictClass { Authentic, Findings, Failed };
VerdictClass ClassOf(Verdict verdict);
// "authentic", "findings", "failed": the CSS class names of the page.
const char* VerdictClassName(VerdictClass verdictClass);

// Text for HTML content and quoted attribute values: &, <, >, " and '
// as entities, control characters and bytes that are not UTF-8 shown as
// \xNN, so no message or file name can open a tag, end an attribute or make
// the page invalid.
std::string HtmlText(const std::string& bytes);

// A relative path as a URL path: every byte but letters, digits, '-', '.',
// '_', '~' and the '/' between parts percent-encoded (spaces, '#', '?', '%'
// and non-UTF-8 bytes included).
std::string UrlPath(const std::string& relative);

// One image's row of the report.
struct ReportRow {
    std::string path;     // as the batch opened it
    std::string overlay;  // the overlay's path below the page's folder; empty for none
    VerdictClass verdictClass = VerdictClass::Failed;
    std::string verdict;  // the verdict's name, or "failed"
    std::string detail;   // the verdict's detail, or the failure
    std::string message;  // the message as read (only an authentic one with a key)
    std::string scheme;
};

// A row from a detection's outcome: a keyed message only when its tag holds.
ReportRow ReportRowOf(const std::string& path, const std::string& overlay,
                      const DetectOutcome& outcome);
// A row for an image that failed before it was checked.
ReportRow FailedReportRow(const std::string& path, SchemeKind scheme, const std::string& reason);

// The report: one self-contained HTML page (inline style, one inline script
// that sorts the rows by verdict; nothing loaded from elsewhere but the
// overlays beside it), a row per image in the batch's order.
std::string ReportPage(const std::vector<ReportRow>& rows);

}  // namespace lumisign
