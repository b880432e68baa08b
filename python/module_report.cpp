#include "module_report.h"

#include "arguments.h"

namespace lumisign::python {

py::object BlockList(const int* pairs, std::size_t count) {
    if (pairs == nullptr) {
        return py::none();
    }
    py::list blocks;
    for (std::size_t i = 0; i < count; ++i) {
        blocks.append(py::make_tuple(pairs[2 * i], pairs[2 * i + 1]));
    }
    return std::move(blocks);
}

Report MakeReport(const lumisign_report& raw) {
    Report report;
    report.verdict = raw.verdict_name != nullptr ? raw.verdict_name : "";
    report.scheme = raw.scheme_name;
    report.unprotectedPixels = raw.unprotected_pixels;
    report.json = raw.json;
    report.message = py::bytes(reinterpret_cast<const char*>(raw.message), raw.message_size);
    report.altered = py::array_t<bool>({raw.block_rows, raw.block_cols});
    bool* cells = report.altered.mutable_data();
    const std::size_t count = static_cast<std::size_t>(raw.block_rows) * raw.block_cols;
    for (std::size_t i = 0; i < count; ++i) {
        cells[i] = raw.altered != nullptr && raw.altered[i] != 0;
    }
    report.keyed = raw.keyed != 0;
    report.messageFound = raw.message_found != 0;
    report.messageAuthentic = raw.message_authentic != 0;
    report.detail = raw.detail;
    report.gridOrigin = {raw.grid_top, raw.grid_left};
    report.restoredBlocks = BlockList(raw.restored_blocks, raw.restored_count);
    report.unrestorableBlocks = BlockList(raw.unrestorable_blocks, raw.unrestorable_count);
    return report;
}

}  // namespace lumisign::python
