#include "request/batch_report.h"

#include <cstdio>
#include <filesystem>

#include "base/result_codes.h"
#include "request/json_writer.h"
#include "request/outcome_error.h"

namespace lumisign {

namespace {

namespace fs = std::filesystem;

void AppendByte(std::string* out, const char* format, unsigned byte) {
    char text[8];
    std::snprintf(text, sizeof text, format, byte);
    *out += text;
}

// Failures first, then findings, then authentic images: what needs a look
// comes to the top when the page is sorted.
int Rank(VerdictClass verdictClass) {
    switch (verdictClass) {
        case VerdictClass::Failed:
            return 0;
        case VerdictClass::Findings:
            return 1;
        case VerdictClass::Authentic:
            break;
    }
    return 2;
}

// The page's look: a colour band a row whose colour is the verdict's class,
// thumbnails scaled without smoothing so that marked blocks stay sharp.
constexpr char kStyle[] =
    "body{font-family:sans-serif;margin:16px;color:#111;background:#fff}"
    "table{border-collapse:collapse}"
    "th,td{border:1px solid #bbb;padding:6px 8px;text-align:left;vertical-align:middle}"
    "th button{font:inherit;font-weight:bold;border:0;background:none;cursor:pointer;padding:0}"
    "td.band{width:28px;padding:0}"
    "tr.authentic td.band{background:#1a8f3c}"
    "tr.findings td.band{background:#d4202a}"
    "tr.failed td.band{background:#6e6e6e}"
    "img.thumb{display:block;max-width:240px;max-height:180px;border:3px solid #ff00ff;"
    "image-rendering:pixelated}"
    "td.message{max-width:24em;overflow-wrap:anywhere;white-space:pre-wrap}"
    "small{color:#444}";

// Sorts the rows by their rank, then by their place in the batch; a second
// click turns the order round.
// Sorts the rows by their rank, then by their place in the batch; a second
// click turns the order round. A link to the page ending in #by-verdict
// opens it sorted.
constexpr char kScript[] =
    "(function(){var b=document.getElementById('by-verdict');var up=false;"
    "function sort(){up=!up;var t=document.querySelector('#rows tbody');"
    "var r=Array.prototype.slice.call(t.rows);r.sort(function(x,y){"
    "var d=x.dataset.rank-y.dataset.rank;if(d===0){d=x.dataset.order-y.dataset.order;}"
    "return up?d:-d;});r.forEach(function(row){t.appendChild(row);});"
    "b.setAttribute('aria-sort',up?'ascending':'descending');}"
    "b.addEventListener('click',sort);if(location.hash==='#by-verdict'){sort();}})();";

}  // namespace

std::string BatchPictureName(const std::string& relative, BatchPicture picture) {
    const fs::path path(relative);
    if (relative.empty() || path.is_absolute() || relative.back() == '/') {
        return "";
    }
    for (const fs::path& part : path) {
        const std::string name = part.string();
        if (name.empty() || name == "." || name == ".." || name == "/") {
            return "";
        }
    }
    switch (picture) {
        case BatchPicture::Map:
            return relative + ".map.png";
        case BatchPicture::Overlay:
            return relative + ".overlay.png";
        case BatchPicture::Restore:
            break;
    }
    return relative;
}

VerdictClass ClassOf(Verdict verdict) {
    switch (ExitClassOf(verdict)) {
        case ExitClass::Ok:
            return VerdictClass::Authentic;
        case ExitClass::Findings:
            return VerdictClass::Findings;
        case ExitClass::Error:
            break;
    }
    return VerdictClass::Failed;
}

const char* VerdictClassName(VerdictClass verdictClass) {
    switch (verdictClass) {
        case VerdictClass::Authentic:
            return "authentic";
        case VerdictClass::Findings:
            return "findings";
        case VerdictClass::Failed:
            break;
    }
    return "failed";
}

std::string HtmlText(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = Utf8Length(bytes, i);
        if (length == 0 ||
            (length == 1 && ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f))) {
            AppendByte(&out, "\\x%02X", byte);
            ++i;
            continue;
        }
        if (length == 2 && byte == 0xc2 && static_cast<unsigned char>(bytes[i + 1]) < 0xa0) {
            // The C1 controls, written as their UTF-8 bytes.
            AppendByte(&out, "\\x%02X", byte);
            AppendByte(&out, "\\x%02X", static_cast<unsigned char>(bytes[i + 1]));
            i += 2;
            continue;
        }
        switch (byte) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.append(bytes, i, length);
                break;
        }
        i += length;
    }
    return out;
}

std::string UrlPath(const std::string& relative) {
    std::string out;
    for (const char c : relative) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~' || byte == '/';
        if (plain) {
            out += c;
        } else {
            AppendByte(&out, "%%%02X", byte);
        }
    }
    return out;
}

ReportRow ReportRowOf(const std::string& path, const std::string& overlay,
                      const DetectOutcome& outcome) {
    ReportRow row;
    row.path = path;
    row.overlay = overlay;
    row.scheme = SchemeName(outcome.scheme);
    row.verdictClass =
        outcome.exit == ExitClass::Error ? VerdictClass::Failed : ClassOf(outcome.verdict);
    const char* name = VerdictName(outcome.verdict);
    row.verdict = row.verdictClass == VerdictClass::Failed || name == nullptr ? "failed" : name;
    row.detail = outcome.verdictDetail;
    if (row.verdictClass == VerdictClass::Failed) {
        // The fault's first line names the file and the reason; the stable
        // sentence where nothing was recorded.
        const std::string& fault = outcome.fault.detail();
        const char* sentence = ErrorEnglish(outcome.error);
        row.detail = !fault.empty()        ? fault.substr(0, fault.find('\n'))
                     : sentence != nullptr ? sentence
                                           : "";
    }
    const bool keyed = outcome.scheme == SchemeKind::Keyed;
    if (outcome.result == kDetectOk && (!keyed || outcome.messageAuthentic)) {
        row.message = outcome.messageText;
    }
    return row;
}

ReportRow FailedReportRow(const std::string& path, SchemeKind scheme, const std::string& reason) {
    ReportRow row;
    row.path = path;
    row.scheme = SchemeName(scheme);
    row.verdict = "failed";
    row.detail = reason;
    return row;
}

std::string ReportPage(const std::vector<ReportRow>& rows) {
    std::size_t counts[3] = {0, 0, 0};
    for (const ReportRow& row : rows) {
        ++counts[Rank(row.verdictClass)];
    }
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Lumisign report</title>\n<style>";
    page += kStyle;
    page += "</style>\n</head>\n<body>\n<h1>Lumisign report</h1>\n<p>" +
            std::to_string(rows.size()) + (rows.size() == 1 ? " image: " : " images: ") +
            std::to_string(counts[2]) + " authentic, " + std::to_string(counts[1]) +
            " with findings, " + std::to_string(counts[0]) + " failed</p>\n";
    page +=
        "<table id=\"rows\">\n<thead><tr><th></th><th>overlay</th>"
        "<th><button type=\"button\" id=\"by-verdict\" title=\"sort by verdict\">"
        "verdict &#x25B4;&#x25BE;</button></th><th>message</th><th>scheme</th><th>image</th>"
        "</tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ReportRow& row = rows[i];
        page += std::string("<tr class=\"") + VerdictClassName(row.verdictClass) +
                "\" data-rank=\"" + std::to_string(Rank(row.verdictClass)) + "\" data-order=\"" +
                std::to_string(i) + "\"><td class=\"band\"></td><td>";
        if (row.overlay.empty()) {
            page += "<small>no overlay</small>";
        } else {
            page += "<a href=\"" + HtmlText(UrlPath(row.overlay)) +
                    "\"><img class=\"thumb\" src=\"" + HtmlText(UrlPath(row.overlay)) +
                    "\" alt=\"overlay of " + HtmlText(row.path) + "\"></a>";
        }
        page += "</td><td>" + HtmlText(row.verdict);
        if (!row.detail.empty()) {
            page += "<br><small>" + HtmlText(row.detail) + "</small>";
        }
        page += "</td><td class=\"message\">" + HtmlText(row.message) + "</td><td>" +
                HtmlText(row.scheme) + "</td><td>" + HtmlText(row.path) + "</td></tr>\n";
    }
    page += "</tbody>\n</table>\n<script>";
    page += kScript;
    page += "</script>\n</body>\n</html>\n";
    return page;
}

}  // namespace lumisign
