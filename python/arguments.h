// What Python gives, as the C interface takes it: bytes, paths as the file
// system's bytes, keys, messages, channel orders and pixel arrays; and a
// library failure raised as the Python exception it is.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lumisign_api.h"

namespace lumisign::python {

namespace py = pybind11;

// Any bytes-like object (bytes, bytearray, memoryview, ...) as bytes.
std::string AsBytes(const py::object& object);

// A path as the file system's bytes, as the command line takes a name: bytes
// as they are, str through os.fsencode (so the surrogate escapes that
// os.fsdecode, sys.argv and the batch's JSON give a name that is not UTF-8
// turn back into its bytes), os.PathLike giving either.
std::string TakePath(const py::object& path);

// A name the library gives back, as os.fsdecode gives it: TakePath takes it
// back as the same bytes, whether it is UTF-8 or not.
py::object FileName(const char* value);

// pixels: the call took the caller's array, whose channel count the library
// checks; a wrong one is a bad argument like any other of its shape.
[[noreturn]] void Raise(int code, const lumisign_error& error, bool pixels = false);

// The key as the C interface takes it: a path (str or os.PathLike) or 32 bytes.
struct Key {
    std::string file;
    std::string bytes;
    lumisign_options options{};
};

void TakeKey(const py::object& key, Key* into);

// A str's message bytes from the library's own encoder, so that they are the
// command line's --text bytes.
std::string TextToMessage(const py::str& text);

// Message bytes: bytes-like as they are; str stored as GB18030, as the command line does.
std::string TakeMessage(const py::object& message);

int TakeOrder(const std::string& order);

using Pixels = py::array_t<std::uint8_t, py::array::c_style>;
struct Shape {
    int height = 0;
    int width = 0;
    int channels = 0;
};

// A C-contiguous uint8 array of shape (h, w) or (h, w, 1|3|4).
Pixels TakePixels(const py::object& object, Shape* shape);

// Paths of a sequence (str or os.PathLike each), kept alive for the C call.
std::vector<std::string> TakePaths(const py::iterable& paths);

std::vector<const char*> Pointers(const std::vector<std::string>& texts);

// The lines of a batch call as [(status, line)], each line released once read.
py::list TakeLines(int code, std::vector<int>& statuses, std::vector<char*>& lines);

int TakeThreads(int threads);

}  // namespace lumisign::python
