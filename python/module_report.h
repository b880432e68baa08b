// A detection's report as Python sees it, made from the C interface's.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "lumisign_api.h"

namespace lumisign::python {

namespace py = pybind11;

struct Report {
    std::string verdict;
    py::bytes message;
    py::array_t<bool> altered;
    bool keyed = false;
    bool messageFound = false;
    bool messageAuthentic = false;
    std::string detail;
    std::pair<int, int> gridOrigin;
    std::string scheme;
    long long unprotectedPixels = 0;
    std::string json;
    py::object restoredBlocks = py::none();  // [(row, col)] after a restore, else None
    py::object unrestorableBlocks = py::none();
};

// count row, column pairs as [(row, col)]; None when there is no list.
py::object BlockList(const int* pairs, std::size_t count);

Report MakeReport(const lumisign_report& raw);

}  // namespace lumisign::python
