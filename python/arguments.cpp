#include "arguments.h"

#include <cstring>
#include <utility>

namespace lumisign::python {

std::string AsBytes(const py::object& object) {
    const py::object bytes = py::reinterpret_steal<py::object>(PyBytes_FromObject(object.ptr()));
    if (!bytes) {
        throw py::error_already_set();
    }
    return bytes.cast<std::string>();
}

std::string TakePath(const py::object& path) {
    const py::module_ os = py::module_::import("os");
    py::object raw;
    try {
        raw = os.attr("fsencode")(path);
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_TypeError)) {
            throw py::type_error("paths must be str, bytes or os.PathLike");
        }
        throw;
    }
    std::string bytes = raw.cast<std::string>();
    // The C interface ends a name at its first zero byte: that would be another file.
    if (bytes.find('\0') != std::string::npos) {
        throw py::value_error("a path holds a zero byte");
    }
    return bytes;
}

py::object FileName(const char* value) {
    if (value == nullptr) {
        return py::none();
    }
    PyObject* text = PyUnicode_DecodeFSDefault(value);
    if (text == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(text);
}

[[noreturn]] void Raise(int code, const lumisign_error& error, bool pixels) {
    const std::string text = error.text[0] != '\0' ? error.text : lumisign_strerror(code);
    // The text names files, whose bytes need not be UTF-8.
    const py::object message = FileName(text.c_str());
    if (code == LUMISIGN_ERR_ARGUMENT || (pixels && code == LUMISIGN_ERR_CHANNELS)) {
        PyErr_SetObject(PyExc_ValueError, message.ptr());
        throw py::error_already_set();
    }
    // The library's text is its code's words, then ": " and the line that
    // names the file and the reason, as the command line prints it.
    const std::string words = std::string(lumisign_strerror(code)) + ": ";
    const py::object reason = text.compare(0, words.size(), words) == 0
                                  ? FileName(text.c_str() + words.size())
                                  : py::object(py::none());
    const py::object type = py::module_::import("lumisign").attr("Error");
    PyErr_SetObject(type.ptr(), py::make_tuple(message, code, reason).ptr());
    throw py::error_already_set();
}

void TakeKey(const py::object& key, Key* into) {
    into->options = lumisign_options{};
    if (key.is_none()) {
        return;
    }
    if (py::isinstance<py::bytes>(key) || py::isinstance<py::bytearray>(key) ||
        py::isinstance<py::memoryview>(key)) {
        into->bytes = AsBytes(key);
        if (into->bytes.size() != LUMISIGN_KEY_BYTES) {
            throw py::value_error("a key given as bytes must be exactly 32 bytes, not " +
                                  std::to_string(into->bytes.size()));
        }
        into->options.key = reinterpret_cast<const unsigned char*>(into->bytes.data());
        return;
    }
    if (py::isinstance<py::str>(key) || py::hasattr(key, "__fspath__")) {
        // bytes stand for the key itself; a file's name that is not UTF-8
        // comes as a surrogate-escaped str or a PathLike.
        into->file = TakePath(key);
        if (into->file.empty()) {
            throw py::value_error("the key file path is empty");
        }
        into->options.key_file = into->file.c_str();
        return;
    }
    throw py::type_error("key must be None, a key file path (str or os.PathLike) or 32 bytes");
}

std::string TextToMessage(const py::str& text) {
    // Strict UTF-8: a lone surrogate raises UnicodeEncodeError, a ValueError.
    const std::string utf8 = py::bytes(text.attr("encode")("utf-8")).cast<std::string>();
    // GB18030 takes at most 4 bytes for a character that UTF-8 writes in one or more.
    std::string bytes(utf8.size() * 4, '\0');
    std::size_t written = 0;
    lumisign_error error{};
    const int code = lumisign_text_to_message(utf8.data(), utf8.size(),
                                              reinterpret_cast<unsigned char*>(bytes.data()),
                                              bytes.size(), &written, &error);
    if (code != LUMISIGN_OK) {
        Raise(code, error);
    }
    bytes.resize(written);
    return bytes;
}

std::string TakeMessage(const py::object& message) {
    std::string bytes;
    if (py::isinstance<py::str>(message)) {
        bytes = TextToMessage(py::reinterpret_borrow<py::str>(message));
    } else if (py::isinstance<py::bytes>(message) || py::isinstance<py::bytearray>(message) ||
               py::isinstance<py::memoryview>(message)) {
        bytes = AsBytes(message);
    } else {
        throw py::type_error("message must be bytes or str");
    }
    if (bytes.empty()) {
        throw py::value_error("the message is empty");
    }
    return bytes;
}

int TakeOrder(const std::string& order) {
    if (order == "rgb") {
        return LUMISIGN_ORDER_RGB;
    }
    if (order == "bgr") {
        return LUMISIGN_ORDER_BGR;
    }
    throw py::value_error("order must be 'rgb' or 'bgr', not '" + order + "'");
}

Pixels TakePixels(const py::object& object, Shape* shape) {
    if (!py::isinstance<py::array>(object)) {
        throw py::type_error("pixels must be a NumPy array");
    }
    const py::array array = py::reinterpret_borrow<py::array>(object);
    if (!array.dtype().is(py::dtype::of<std::uint8_t>())) {
        throw py::type_error("pixels must have dtype uint8, not " +
                             py::str(array.dtype()).cast<std::string>());
    }
    if (array.ndim() != 2 && array.ndim() != 3) {
        throw py::value_error(
            "pixels must have shape (height, width) or (height, width, channels)");
    }
    // The library says which channel counts it takes.
    if (array.ndim() == 3 && (array.shape(2) <= 0 || array.shape(2) > INT32_MAX)) {
        throw py::value_error("pixels must have at least one channel");
    }
    const int channels = array.ndim() == 2 ? 1 : static_cast<int>(array.shape(2));
    if (array.shape(0) <= 0 || array.shape(1) <= 0 || array.shape(0) > INT32_MAX ||
        array.shape(1) > INT32_MAX) {
        throw py::value_error("pixels must have a positive height and width");
    }
    shape->height = static_cast<int>(array.shape(0));
    shape->width = static_cast<int>(array.shape(1));
    shape->channels = channels;
    return Pixels::ensure(array);
}

std::vector<std::string> TakePaths(const py::iterable& paths) {
    if (py::isinstance<py::str>(paths) || py::isinstance<py::bytes>(paths)) {
        throw py::type_error("paths must be a sequence of paths, not one path");
    }
    std::vector<std::string> taken;
    for (const py::handle path : paths) {
        taken.push_back(TakePath(py::reinterpret_borrow<py::object>(path)));
    }
    return taken;
}

std::vector<const char*> Pointers(const std::vector<std::string>& texts) {
    std::vector<const char*> pointers;
    pointers.reserve(texts.size());
    for (const std::string& text : texts) {
        pointers.push_back(text.c_str());
    }
    return pointers;
}

py::list TakeLines(int code, std::vector<int>& statuses, std::vector<char*>& lines) {
    if (code != LUMISIGN_OK) {
        lumisign_error error{};
        Raise(code, error);
    }
    py::list result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const py::object text = FileName(lines[i]);
        lumisign_free(lines[i]);
        lines[i] = nullptr;
        result.append(py::make_tuple(statuses[i], text));
    }
    return result;
}

int TakeThreads(int threads) {
    if (threads < 0) {
        throw py::value_error("threads must be 0 (one per core) or more");
    }
    return threads;
}

}  // namespace lumisign::python
