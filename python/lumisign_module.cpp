// The Python module lumisign: embed and detect on NumPy images and image files,
// through the C interface. The interpreter lock is released while the
// library works; every failure becomes a Python exception.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arguments.h"
#include "lumisign_api.h"
#include "module_report.h"

namespace py = pybind11;

namespace {

using namespace lumisign::python;

const char kErrorClass[] = R"(
class Error(Exception):
    """A failure reported by the library. code is the LUMISIGN_ERR_* value;

    reason is the line that names the file and what went wrong, as
    lumisign-cli prints it after "lumisign-cli: ", or None.
    """

    def __init__(self, message, code, reason=None):
        super().__init__(message)
        self.code = code
        self.reason = reason
)";

// Runs a detect entry without the interpreter lock and makes its report.
template <typename Call>
Report RunDetect(bool pixels, Call&& call) {
    // Read and freed only when the call returns LUMISIGN_OK.
    lumisign_report* raw = nullptr;
    lumisign_error error{};
    int code = 0;
    {
        // While this object lives the call must not touch Python objects; the lambdas passed in
        // use only plain pointers, numbers and strings prepared beforehand. The closing brace
        // takes the lock back, which Raise and MakeReport need.
        py::gil_scoped_release release;
        code = call(&raw, &error);
    }
    if (code != LUMISIGN_OK) {
        // The flag tells Raise whether a wrong channel count came from the caller's array or from
        // a file.
        Raise(code, error, pixels);
    }
    // Making the report can throw, for instance when Python runs out of memory, so raw is freed on
    // both ways out, once on each.
    try {
        // Must come before the release, because it reads strings and arrays that raw points to.
        Report report = MakeReport(*raw);
        lumisign_report_free(raw);
        return report;
    } catch (...) {
        lumisign_report_free(raw);
        throw;
    }
}

// Does the Python work first: it checks and converts the arguments and allocates the output. The C
// call then sees only raw pointers, whose owners (input, bytes, k and output) live in this frame
// until it has returned.
py::array Embed(const py::object& pixels, const py::object& message, const py::object& key,
                const std::string& order, bool recover) {
    Shape shape;
    const Pixels input = TakePixels(pixels, &shape);
    const std::string bytes = TakeMessage(message);
    Key k;
    TakeKey(key, &k);
    // Has to follow TakeKey, which resets the options and would wipe the order.
    k.options.channel_order = TakeOrder(order);
    // Takes the input's own shape, so a grey array of shape (height, width) comes back with two
    // dimensions, not with a third of size 1. The new array is packed in C order, so one stride
    // serves both input and output.
    Pixels output(std::vector<py::ssize_t>(input.shape(), input.shape() + input.ndim()));
    // Bytes from one row to the next, with one byte per sample: 640 RGB pixels give 1920. The cast
    // makes the multiplication run in std::size_t, not int.
    const std::size_t stride = static_cast<std::size_t>(shape.width) * shape.channels;
    // Both pointers are fetched while the interpreter lock is still held.
    const std::uint8_t* in = input.data();
    std::uint8_t* out = output.mutable_data();
    lumisign_error error{};
    int code = 0;
    {
        py::gil_scoped_release release;
        // The two functions share one signature, so recover changes only which one is called.
        const auto embed = recover ? lumisign_embed_pixels_recoverable : lumisign_embed_pixels;
        code = embed(in, shape.width, shape.height, stride, shape.channels,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &k.options,
                     out, stride, &error);
    }
    if (code != LUMISIGN_OK) {
        // The exception discards output, so the caller never receives an array from a failed call.
        Raise(code, error, true);
    }
    return std::move(output);
}

// Reads the pixels in place when TakePixels needed no copy, and allocates no output array.
Report Detect(const py::object& pixels, const py::object& key, const std::string& order) {
    Shape shape;
    const Pixels input = TakePixels(pixels, &shape);
    Key k;
    TakeKey(key, &k);
    // Set after TakeKey, which clears the options.
    k.options.channel_order = TakeOrder(order);
    const std::size_t stride = static_cast<std::size_t>(shape.width) * shape.channels;
    const std::uint8_t* in = input.data();
    // The captures are references to this frame. That holds because RunDetect calls the lambda
    // before it returns and does not store it.
    return RunDetect(true, [&](lumisign_report** raw, lumisign_error* error) {
        return lumisign_detect_pixels(in, shape.width, shape.height, stride, shape.channels,
                                      &k.options, raw, error);
    });
}

// The arguments are converted before the C call, so a bad path, message or key raises before the
// library is asked to touch a file. The pixels do not pass through Python.
void EmbedFile(const py::object& input, const py::object& output, const py::object& message,
               const py::object& key, bool recover) {
    const std::string from = TakePath(input);
    const std::string to = TakePath(output);
    const std::string bytes = TakeMessage(message);
    Key k;
    TakeKey(key, &k);
    lumisign_error error{};
    int code = 0;
    {
        py::gil_scoped_release release;
        const auto embed = recover ? lumisign_embed_file_recoverable : lumisign_embed_file;
        code = embed(from.c_str(), to.c_str(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size(), &k.options, &error);
    }
    if (code != LUMISIGN_OK) {
        // The pixels flag stays false: an unsupported channel count is then a property of the
        // file, not of an argument, and raises lumisign.Error.
        Raise(code, error);
    }
}

// The pixels with their altered blocks rebuilt, in a new array, and the report.
py::tuple Restore(const py::object& pixels, const py::object& key, const std::string& order) {
    // Works like Detect, with an output array of the input's shape that the library fills in the
    // same call that makes the report. The caller's array is passed only as input.
    Shape shape;
    const Pixels input = TakePixels(pixels, &shape);
    Key k;
    TakeKey(key, &k);
    // The order applies to input and output alike, since one set of options goes with both
    // buffers.
    k.options.channel_order = TakeOrder(order);
    Pixels output(std::vector<py::ssize_t>(input.shape(), input.shape() + input.ndim()));
    const std::size_t stride = static_cast<std::size_t>(shape.width) * shape.channels;
    const std::uint8_t* in = input.data();
    std::uint8_t* out = output.mutable_data();
    // If the call fails, RunDetect throws and the output array is dropped with this frame.
    Report report = RunDetect(true, [&](lumisign_report** raw, lumisign_error* error) {
        return lumisign_restore_pixels(in, shape.width, shape.height, stride, shape.channels,
                                       &k.options, out, stride, raw, error);
    });
    // The moves pass the array and the report on without copying their contents; pybind11 can
    // convert the Report because the module has registered its class.
    return py::make_tuple(std::move(output), std::move(report));
}

// The file counterpart of Restore: the library reads and writes the images itself, and only the
// report comes back to Python.
Report RestoreFile(const py::object& path, const py::object& output, const py::object& key) {
    const std::string image = TakePath(path);
    const std::string to = TakePath(output);
    Key k;
    TakeKey(key, &k);
    // False, because the channel count belongs to the file and not to an argument.
    return RunDetect(false, [&](lumisign_report** raw, lumisign_error* error) {
        return lumisign_restore_file(image.c_str(), to.c_str(), &k.options, raw, error);
    });
}

// The command line's JSON object for the file, whatever happened to it, and
// its exit class: what a batch line needs.
py::tuple DetectFileJson(const py::object& path, const py::object& key) {
    const std::string image = TakePath(path);
    Key k;
    TakeKey(key, &k);
    char* json = nullptr;
    // An exit class for the caller, not a LUMISIGN_ERR_ code, so it is returned beside the text
    // and not handed to Raise. A file that cannot be checked thus still gives a normal result.
    int status = 0;
    {
        py::gil_scoped_release release;
        status = lumisign_detect_file_json(image.c_str(), &k.options, &json);
    }
    // A missing text is the one outcome of the call that raises here; pybind11 turns
    // std::bad_alloc into MemoryError.
    if (json == nullptr) {
        throw std::bad_alloc();
    }
    // Copied first, so the library's buffer can be released before Python objects are made, a step
    // that could throw.
    const std::string text = json;
    // The library allocated the text, so its own release function takes it back.
    lumisign_free(json);
    return py::make_tuple(status, text);
}

// A passphrase as the key file was sealed under: bytes as they are, str as UTF-8.
std::string TakePassphrase(const py::object& passphrase) {
    const std::string bytes = py::isinstance<py::str>(passphrase)
                                  ? std::string(py::str(passphrase).cast<std::string>())
                                  : AsBytes(passphrase);
    if (bytes.find('\0') != std::string::npos) {
        throw py::value_error("a passphrase cannot hold a NUL character");
    }
    return bytes;
}

void SignFile(const py::object& input, const py::object& output, const py::object& message,
              const py::object& keyFile, const py::object& passphrase) {
    const std::string from = TakePath(input);
    const std::string to = TakePath(output);
    const std::string bytes = TakeMessage(message);
    const std::string key = TakePath(keyFile);
    const bool sealed = !passphrase.is_none();
    const std::string phrase = sealed ? TakePassphrase(passphrase) : std::string();
    lumisign_error error{};
    int code = 0;
    {
        py::gil_scoped_release release;
        code = lumisign_sign_file(
            from.c_str(), to.c_str(), reinterpret_cast<const unsigned char*>(bytes.data()),
            bytes.size(), key.c_str(), sealed ? phrase.c_str() : nullptr, &error);
    }
    if (code != LUMISIGN_OK) {
        Raise(code, error);
    }
}

// The command line's JSON report of a signed file, as a dict.
py::object VerifyFile(const py::object& path, const py::iterable& publicKeys) {
    const std::string image = TakePath(path);
    const std::vector<std::string> keys = TakePaths(publicKeys);
    const std::vector<const char*> pointers = Pointers(keys);
    char* json = nullptr;
    lumisign_error error{};
    int code = 0;
    {
        py::gil_scoped_release release;
        code = lumisign_verify_file(image.c_str(), pointers.data(), pointers.size(), &json, &error);
    }
    if (code != LUMISIGN_OK) {
        Raise(code, error);
    }
    const std::string text = json;
    lumisign_free(json);
    return py::module_::import("json").attr("loads")(py::str(text));
}

py::list CollectBatch(const py::iterable& paths, bool recursive, const py::object& outDir,
                      const py::object& messageFile, const py::object& key) {
    const std::vector<std::string> named = TakePaths(paths);
    const std::vector<const char*> pointers = Pointers(named);
    const std::string out = outDir.is_none() ? "" : TakePath(outDir);
    const std::string message = messageFile.is_none() ? "" : TakePath(messageFile);
    Key k;
    TakeKey(key, &k);
    lumisign_batch_item* items = nullptr;
    std::size_t count = 0;
    int code = 0;
    {
        py::gil_scoped_release release;
        code = lumisign_collect_batch(pointers.data(), pointers.size(), recursive ? 1 : 0,
                                      outDir.is_none() ? nullptr : out.c_str(),
                                      messageFile.is_none() ? nullptr : message.c_str(), &k.options,
                                      &items, &count);
    }
    if (code != LUMISIGN_OK) {
        lumisign_error error{};
        Raise(code, error);
    }
    // Names as os.fsdecode gives them, whatever their bytes; the line is JSON,
    // UTF-8 whatever the names, and the reason names a file.
    const auto text = [](const char* value) { return FileName(value); };
    py::list result;
    try {
        for (std::size_t i = 0; i < count; ++i) {
            result.append(py::make_tuple(text(items[i].path), text(items[i].output),
                                         text(items[i].line), text(items[i].reason)));
        }
    } catch (...) {
        lumisign_batch_free(items, count);
        throw;
    }
    lumisign_batch_free(items, count);
    return result;
}

// Prepares one status and one line slot for each path, and the library fills them by index on its
// threads.
py::list DetectFiles(const py::iterable& paths, const py::object& key, int threads,
                     const py::object& folder) {
    // None is sent as an empty string here, not as null as in CollectBatch.
    const std::string base = folder.is_none() ? "" : TakePath(folder);
    const std::vector<std::string> images = TakePaths(paths);
    const std::vector<const char*> pointers = Pointers(images);
    Key k;
    TakeKey(key, &k);
    // Called for its exception alone; the value comes back unchanged.
    TakeThreads(threads);
    // Sized before the call because the C function gets only the bare arrays and cannot make them
    // grow.
    std::vector<int> statuses(images.size());
    std::vector<char*> lines(images.size());
    int code = 0;
    {
        py::gil_scoped_release release;
        code = lumisign_detect_files_json(base.c_str(), pointers.data(), pointers.size(),
                                          &k.options, threads, statuses.data(), lines.data());
    }
    // Runs with the interpreter lock held again, as building the list requires.
    return TakeLines(code, statuses, lines);
}

// Follows DetectFiles, with a second list of paths and a single message and key for the whole
// batch.
py::list EmbedFiles(const py::iterable& inputs, const py::iterable& outputs,
                    const py::object& message, const py::object& key, int threads,
                    const py::object& folder) {
    const std::string base = folder.is_none() ? "" : TakePath(folder);
    const std::vector<std::string> from = TakePaths(inputs);
    const std::vector<std::string> to = TakePaths(outputs);
    // The C call gets one count for both arrays. With three inputs and two outputs it would read
    // past the end of the second array.
    if (from.size() != to.size()) {
        throw py::value_error("inputs and outputs must be as many");
    }
    const std::vector<const char*> fromPointers = Pointers(from);
    const std::vector<const char*> toPointers = Pointers(to);
    // Converted once, so the images in the batch share the same message bytes.
    const std::string bytes = TakeMessage(message);
    Key k;
    TakeKey(key, &k);
    TakeThreads(threads);
    // Entry i belongs to the pair of from[i] and to[i].
    std::vector<int> statuses(from.size());
    std::vector<char*> lines(from.size());
    int code = 0;
    {
        py::gil_scoped_release release;
        code = lumisign_embed_files_json(
            base.c_str(), fromPointers.data(), toPointers.data(), from.size(),
            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &k.options, threads,
            statuses.data(), lines.data());
    }
    return TakeLines(code, statuses, lines);
}

// Failures raise an exception here, unlike DetectFileJson, which reports them in its JSON text.
Report DetectFile(const py::object& path, const py::object& key) {
    const std::string image = TakePath(path);
    Key k;
    TakeKey(key, &k);
    return RunDetect(false, [&](lumisign_report** raw, lumisign_error* error) {
        return lumisign_detect_file(image.c_str(), &k.options, raw, error);
    });
}

}  // namespace

PYBIND11_MODULE(lumisign, m) {
    m.doc() =
        "Fragile watermarks for images: embed a message and a per-block authentication code,\n"
        "then detect which 8x8 blocks were altered and read the message back.\n\n"
        "Files are read by their content (BMP, PNG, TIFF) and written in the format that the\n"
        "output's extension names (.bmp, .png, .tif, .tiff), as lumisign-cli does; lossy\n"
        "outputs (.jpg, .webp, ...) are refused.\n\n"
        "Pixels are NumPy uint8 arrays of shape (height, width) for grey, or (height, width, 3)\n"
        "and (height, width, 4) for colour in RGB(A) order (order='bgr' for OpenCV arrays);\n"
        "alpha is carried through unchanged. A key (a key file path or 32 raw bytes) selects\n"
        "the keyed scheme. Paths are str, bytes or os.PathLike: any name the command line\n"
        "takes, a str name that is not UTF-8 as os.fsdecode writes it. Failures raise\n"
        "ValueError or TypeError for bad arguments and lumisign.Error for everything the\n"
        "library reports.";

    py::dict scope;
    scope["__name__"] = "lumisign";
    py::exec(kErrorClass, scope);
    m.attr("Error") = scope["Error"];
    m.attr("KEY_BYTES") = LUMISIGN_KEY_BYTES;
    m.attr("TEMPORARY_PREFIX") = LUMISIGN_TEMPORARY_PREFIX;
    m.attr("__version__") = LUMISIGN_VERSION;

    py::class_<Report>(m, "Report", "What detection found in one image.")
        .def_readonly("verdict", &Report::verdict,
                      "'authentic', 'altered', 'no_watermark', 'needs_key' (a keyed image "
                      "checked without its key), 'unprotected' (no full 8x8 block), or with a "
                      "key 'resized_or_cropped' and 'no_watermark_for_key'.")
        .def_readonly("scheme", &Report::scheme, "'default' or 'keyed'.")
        .def_readonly("unprotected_pixels", &Report::unprotectedPixels,
                      "Pixels that no checked block covers.")
        .def_readonly("json", &Report::json,
                      "The report as the JSON object that lumisign-cli detect --json prints.")
        .def_readonly("message", &Report::message,
                      "The message bytes that were read (b'' when none was found).")
        .def_readonly("altered", &Report::altered,
                      "NumPy bool array, one cell per 8x8 block of the checked grid: True where "
                      "the block was altered; none for 'no_watermark' and 'needs_key'.")
        .def_readonly("keyed", &Report::keyed, "True when the keyed scheme checked the image.")
        .def_readonly("message_found", &Report::messageFound, "True when a message was read.")
        .def_readonly("message_authentic", &Report::messageAuthentic,
                      "Keyed scheme only: the message's own tag holds.")
        .def_readonly("detail", &Report::detail, "Why a keyed verdict is what it is, or ''.")
        .def_readonly("grid_origin", &Report::gridOrigin,
                      "(top, left) pixel of the block grid: (0, 0) unless a keyed image lost "
                      "its top or left.")
        .def_readonly("restored_blocks", &Report::restoredBlocks,
                      "After a restore: the altered blocks rebuilt, as (row, col) in the signed "
                      "grid; None for a detection.")
        .def_readonly("unrestorable_blocks", &Report::unrestorableBlocks,
                      "After a restore: the altered blocks that could not be rebuilt and were "
                      "left as found; None for a detection.")
        .def_property_readonly(
            "authentic", [](const Report& r) { return r.verdict == "authentic"; },
            "True when no block was altered and the message was read.")
        .def("__repr__", [](const Report& r) {
            return "<lumisign.Report verdict='" + r.verdict +
                   "' message_found=" + (r.messageFound ? "True" : "False") + ">";
        });

    m.def("embed", &Embed, py::arg("pixels"), py::arg("message"), py::arg("key") = py::none(),
          py::kw_only(), py::arg("order") = "rgb", py::arg("recover") = false,
          "embed(pixels, message, key=None, *, order='rgb', recover=False) -> numpy.ndarray\n\n"
          "Returns a watermarked copy of pixels carrying message (bytes, or str stored as\n"
          "GB18030 like the command line's --text). The input is not changed. With recover\n"
          "(a key is required) the copy also carries the recovery payload that restore()\n"
          "rebuilds altered blocks from.");
    m.def("detect", &Detect, py::arg("pixels"), py::arg("key") = py::none(), py::kw_only(),
          py::arg("order") = "rgb",
          "detect(pixels, key=None, *, order='rgb') -> Report\n\n"
          "Checks every 8x8 block of pixels and reads the message back.");
    m.def("embed_file", &EmbedFile, py::arg("input"), py::arg("output"), py::arg("message"),
          py::arg("key") = py::none(), py::kw_only(), py::arg("recover") = false,
          "embed_file(input, output, message, key=None, *, recover=False) -> None\n\n"
          "Watermarks the image file input (BMP, PNG or TIFF, read by its content) into\n"
          "output, written in the format its extension names: .bmp, .png, .tif or .tiff.\n"
          "A lossy output (.jpg, .webp, ...) raises ValueError before anything is read.\n"
          "message is bytes, or str stored as GB18030 like the command line's --text.\n"
          "recover (a key is required) also signs the recovery payload, as --recover does.");
    m.def("restore", &Restore, py::arg("pixels"), py::arg("key"), py::kw_only(),
          py::arg("order") = "rgb",
          "restore(pixels, key, *, order='rgb') -> (numpy.ndarray, Report)\n\n"
          "Checks pixels with the key like detect() and returns a copy with every altered\n"
          "block rebuilt from the recovery payload (other pixels and alpha as they were),\n"
          "and the report, whose restored_blocks and unrestorable_blocks list them. Pixels\n"
          "signed without recover=True, or under another key, raise lumisign.Error with\n"
          "code -24 (LUMISIGN_ERR_NOT_RECOVERABLE).");
    m.def("restore_file", &RestoreFile, py::arg("path"), py::arg("output"), py::arg("key"),
          "restore_file(path, output, key) -> Report\n\n"
          "restore() on the image file at path, the result written to output (.bmp, .png,\n"
          ".tif or .tiff), as lumisign-cli detect --restore does; nothing is written when\n"
          "it raises.");
    m.def(
        "is_image_name",
        [](const py::object& name) { return lumisign_is_image_name(TakePath(name).c_str()) != 0; },
        py::arg("name"),
        "is_image_name(name) -> bool\n\n"
        "True when a batch takes a file of this name for an image.");
    m.def(
        "batch_summary",
        [](const std::string& kind, const std::vector<int>& statuses,
           const std::vector<std::optional<std::string>>& verdicts,
           const std::vector<long long>& unverified,
           const std::vector<std::optional<std::string>>& schemes) {
            if (kind != "detect" && kind != "embed") {
                throw py::value_error("kind must be 'detect' or 'embed'");
            }
            const bool detect = kind == "detect";
            if (detect &&
                (verdicts.size() != statuses.size() || unverified.size() != statuses.size())) {
                throw py::value_error("statuses, verdicts and unverified pixels differ in length");
            }
            if (!schemes.empty() && schemes.size() != statuses.size()) {
                throw py::value_error("statuses and schemes differ in length");
            }
            std::vector<const char*> names;
            for (const auto& verdict : verdicts) {
                names.push_back(verdict ? verdict->c_str() : nullptr);
            }
            std::vector<const char*> schemeNames;
            for (const auto& scheme : schemes) {
                schemeNames.push_back(scheme ? scheme->c_str() : nullptr);
            }
            char* lines = nullptr;
            const int status = lumisign_batch_summary_schemes(
                detect ? 1 : 0, statuses.data(), detect ? names.data() : nullptr,
                detect && !schemes.empty() ? schemeNames.data() : nullptr,
                detect ? unverified.data() : nullptr, statuses.size(), &lines);
            if (lines == nullptr) {
                throw std::bad_alloc();
            }
            std::string text(lines);
            lumisign_free(lines);
            py::list out;
            std::size_t start = 0;
            for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                out.append(py::str(text.substr(start, end - start)));
            }
            return py::make_tuple(out, status);
        },
        py::arg("kind"), py::arg("statuses"),
        py::arg("verdicts") = std::vector<std::optional<std::string>>(),
        py::arg("unverified_pixels") = std::vector<long long>(),
        py::arg("schemes") = std::vector<std::optional<std::string>>(),
        "batch_summary(kind, statuses, verdicts=[], unverified_pixels=[], schemes=[])\n"
        "    -> (list[str], int)\n\n"
        "The summary lines of a batch run image by image, in lumisign-cli's words\n"
        "(without its name), and the batch's exit status. kind is 'detect' or 'embed';\n"
        "for each image its exit class, and for a detection the verdict,\n"
        "unverified_pixels and scheme of its JSON line (None for a failure). With the\n"
        "schemes, the summary says once what an authentic verdict of the default\n"
        "scheme does not cover, first, as lumisign-cli's does.");
    m.def("detect_file_json", &DetectFileJson, py::arg("path"), py::arg("key") = py::none(),
          "detect_file_json(path, key=None) -> (int, str)\n\n"
          "Checks the file at path and returns lumisign-cli's exit class (0 authentic, 1 any\n"
          "other verdict, 2 an error) and its JSON object, also for a file that could not be\n"
          "checked; never raises lumisign.Error.");
    m.def("collect_batch", &CollectBatch, py::arg("paths"), py::arg("recursive") = false,
          py::arg("out_dir") = py::none(), py::arg("message_file") = py::none(),
          py::arg("key") = py::none(),
          "collect_batch(paths, recursive=False, out_dir=None, message_file=None, key=None)\n"
          "    -> list[(path, output, line, reason)]\n\n"
          "The images that lumisign-cli detect PATH... (out_dir None) or embed PATH...\n"
          "--out-dir out_dir takes, in its order. output is None for detect. line and reason\n"
          "are None for an image to run; for one refused before it is opened (a folder\n"
          "that cannot be read, an output taken twice or that is the message or key file)\n"
          "they are its batch line and the reason for standard error. Names are str as\n"
          "os.fsdecode gives them (a byte that is not UTF-8 as a surrogate escape), which\n"
          "every function here takes back as the same file.");
    m.def("detect_files", &DetectFiles, py::arg("paths"), py::arg("key") = py::none(),
          py::arg("threads") = 0, py::arg("folder") = py::none(),
          "detect_files(paths, key=None, threads=0, folder=None) -> list[(int, str)]\n\n"
          "Checks the images on threads threads (0: one per core) with the interpreter lock\n"
          "released; for each, in order, its exit class and the line lumisign-cli detect's\n"
          "batch prints for it (no newline). Relative paths are opened under folder (None:\n"
          "the current folder) and shown as given.");
    m.def("embed_files", &EmbedFiles, py::arg("inputs"), py::arg("outputs"), py::arg("message"),
          py::arg("key") = py::none(), py::arg("threads") = 0, py::arg("folder") = py::none(),
          "embed_files(inputs, outputs, message, key=None, threads=0, folder=None)\n"
          "    -> list[(int, str)]\n\n"
          "Watermarks inputs[i] into outputs[i] (its folder made if missing; the file\n"
          "replaced whole or not at all) like lumisign-cli embed's batch; returns as\n"
          "detect_files does.");
    m.def(
        "prepare_batch_process", [] { lumisign_prepare_batch_process(); },
        "prepare_batch_process() -> None\n\n"
        "Settings for a process that runs many images on its own threads (a batch worker):\n"
        "image functions on the calling thread only, freed image memory kept for the next\n"
        "image. Changes the whole process; call it in a program, never in a library.");
    m.def("sign_file", &SignFile, py::arg("input"), py::arg("output"), py::arg("message"),
          py::arg("key_file"), py::arg("passphrase") = py::none(),
          "sign_file(input, output, message, key_file, passphrase=None) -> None\n\n"
          "Signs message into the image file input with the secret key file key_file\n"
          "(NAME.key from lumisign-cli keygen --signing) and writes output (.bmp, .png,\n"
          ".tif or .tiff), as lumisign-cli embed --sign does. passphrase (str or bytes)\n"
          "opens a sealed key file; None for one that is not sealed. A missing or wrong\n"
          "passphrase raises lumisign.Error with code -21 (LUMISIGN_ERR_KEY).");
    m.def("verify_file", &VerifyFile, py::arg("path"), py::arg("public_keys"),
          "verify_file(path, public_keys) -> dict\n\n"
          "Checks the signed image file at path against the public key files public_keys\n"
          "(a sequence of NAME.pub paths, each trusted) and returns the report that\n"
          "lumisign-cli detect --verify --json prints, as a dict: its \"verdict\" is\n"
          "\"authentic\", \"altered\", \"signed_by_other_key\", \"needs_public_key\", ...");
    m.def("detect_file", &DetectFile, py::arg("path"), py::arg("key") = py::none(),
          "detect_file(path, key=None) -> Report\n\n"
          "Checks the image file at path (BMP, PNG or TIFF, read by its content).");
}
