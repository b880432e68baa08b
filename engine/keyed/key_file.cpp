#include "engine/keyed/key_file.h"

#include "base/fault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <sodium.h>

namespace lumisign::keyed {
namespace {

constexpr char kHeaderLine[] = "lumisign-key v1";
// A key file is 82 bytes; anything beyond this is not one.
constexpr std::size_t kMaxFileBytes = 4096;

KeyFileResult Make(KeyFileStatus status) {
    KeyFileResult result;
    result.status = status;
    result.detail = KeyFileStatusText(status);
    return result;
}

// Holds file contents that include key digits; wiped on every way out.
class WipedBuffer {
  public:
    // The size is fixed here and the vector never grows, so no reallocation can leave an unwiped
    // copy behind.
    explicit WipedBuffer(std::size_t size) : bytes_(size, 0) {}
    // A plain memset just before the memory is released could be optimised away; sodium_memzero is
    // not.
    ~WipedBuffer() { sodium_memzero(bytes_.data(), bytes_.size()); }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    char* data() { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

  private:
    std::vector<char> bytes_;
};

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A single write may take only part of the data, so the loop goes on from where it stopped and
// repeats a call interrupted by a signal. On false, errno holds the reason, which the caller must
// save before its next system call.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;  // a write that takes nothing: the device is full
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Why the key file could not be created (CreateFailureReason).
KeyFileResult CreateFailed(const std::string& path, int error) {
    KeyFileResult result = Make(KeyFileStatus::kWriteFailed);
    result.detail = CreateFailureReason(path, error);
    return result;
}

}  // namespace

SecretKey::SecretKey() {
    bytes_.fill(0);
}
SecretKey::SecretKey(const std::array<std::uint8_t, kKeyBytes>& bytes) : bytes_(bytes) {}
SecretKey::SecretKey(const SecretKey& other) : bytes_(other.bytes_) {}
SecretKey& SecretKey::operator=(const SecretKey& other) {
    bytes_ = other.bytes_;
    return *this;
}
SecretKey::~SecretKey() {
    // Each copy of a key has its own bytes and wipes them here, so passing keys by value leaves
    // none behind in a destroyed object.
    sodium_memzero(bytes_.data(), bytes_.size());
}

const char* KeyFileStatusText(KeyFileStatus status) {
    // There is no default case, so a compiler can warn about a status without a text; the return
    // after the switch covers values outside the enum.
    switch (status) {
        case KeyFileStatus::kOk:
            return "key file is valid";
        case KeyFileStatus::kMissing:
            return "key file is missing";
        case KeyFileStatus::kUnreadable:
            return "key file cannot be read";
        case KeyFileStatus::kTooShort:
            return "key file holds too short a key (64 hex digits expected)";
        case KeyFileStatus::kTooLong:
            return "key file holds too long a key (64 hex digits expected)";
        case KeyFileStatus::kGarbled:
            return "key file is not a lumisign key file";
        case KeyFileStatus::kExists:
            return "key file exists already and is not replaced";
        case KeyFileStatus::kWriteFailed:
            return "key file cannot be written";
        case KeyFileStatus::kCryptoFailed:
            return "the crypto library cannot start";
    }
    return "key file error";
}

KeyFileResult GenerateKeyFile(const std::string& path) {
    // sodium_init returns 1 when the library is already running, so only a negative value is a
    // failure.
    if (sodium_init() < 0) {
        return Make(KeyFileStatus::kCryptoFailed);
    }
    // O_EXCL also refuses a dangling symbolic link, so nothing is ever written
    // through a link planted at the path.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return errno == EEXIST ? Make(KeyFileStatus::kExists) : CreateFailed(path, errno);
    }
    SecretKey key;
    randombytes_buf(key.data(), kKeyBytes);
    // Header, newline, 64 digits, newline, and the NUL sodium_bin2hex writes.
    WipedBuffer text(sizeof(kHeaderLine) + 2 * kKeyBytes + 2);
    std::memcpy(text.data(), kHeaderLine, sizeof(kHeaderLine) - 1);
    char* digits = text.data() + sizeof(kHeaderLine) - 1;
    *digits++ = '\n';
    sodium_bin2hex(digits, 2 * kKeyBytes + 1, key.data(), kKeyBytes);
    digits[2 * kKeyBytes] = '\n';
    // sizeof counts the header's NUL, whose place the first newline takes: 16 + 64 + 1 = 81 bytes.
    // The last of them is the newline that has just replaced the NUL of sodium_bin2hex.
    const std::size_t length = sizeof(kHeaderLine) + 2 * kKeyBytes + 1;
    // The umask may only have narrowed 0600; set it exactly all the same.
    const bool written =
        ::fchmod(fd, 0600) == 0 && WriteAll(fd, text.data(), length) && ::fsync(fd) == 0;
    // Saved before close can change errno; the value matters only when one of the three steps
    // above failed.
    int error = errno;
    const bool closed = ::close(fd) == 0;
    // A failure of close is the reason reported only if everything before it went well; otherwise
    // the earlier reason stands.
    if (written && !closed) {
        error = errno;
    }
    // A file that may be incomplete is removed; left in place, it would make the next attempt end
    // in kExists.
    if (!written || !closed) {
        ::unlink(path.c_str());
        return CreateFailed(path, error);
    }
    return Make(KeyFileStatus::kOk);
}

KeyFileResult ReadKeyFile(const std::string& path, SecretKey* key) {
    if (sodium_init() < 0) {
        return Make(KeyFileStatus::kCryptoFailed);
    }
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe; the type
    // check below then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return Make(errno == ENOENT ? KeyFileStatus::kMissing : KeyFileStatus::kUnreadable);
    }
    struct stat info {};
    // Asking the open descriptor and not the path makes sure that the answer is about the very
    // file read below.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Make(KeyFileStatus::kUnreadable);
    }
    // One byte more than the limit makes an oversized file show: 4097 bytes read means too long,
    // while 4096 still go on to the layout checks.
    WipedBuffer text(kMaxFileBytes + 1);
    std::size_t length = 0;
    bool readFailed = false;
    while (length < text.size()) {
        const ssize_t n = ::read(fd, text.data() + length, text.size() - length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            readFailed = true;
        }
        // Zero is the end of the file. Short reads just add to length, and a full buffer ends the
        // loop as well.
        if (n <= 0) {
            break;
        }
        length += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (readFailed) {
        return Make(KeyFileStatus::kUnreadable);
    }
    if (length > kMaxFileBytes) {
        return Make(KeyFileStatus::kTooLong);
    }
    const char* p = text.data();
    const char* end = p + length;
    const std::size_t headerLength = sizeof(kHeaderLine) - 1;
    // The length is tested first, so that the comparison and the look at the byte after the header
    // stay within what was read.
    if (length < headerLength + 1 || std::memcmp(p, kHeaderLine, headerLength) != 0 ||
        p[headerLength] != '\n') {
        return Make(KeyFileStatus::kGarbled);
    }
    p += headerLength + 1;
    const char* digits = p;
    // Counting does not stop at 64, so that a digit line of 65 can be told from one with other
    // characters behind it.
    while (p < end && IsHexDigit(*p)) {
        ++p;
    }
    const std::size_t count = static_cast<std::size_t>(p - digits);
    // The digit line ends with one newline (optional at the very end of the file).
    if (p < end && *p == '\n') {
        ++p;
    }
    // Leftover bytes are judged before the count: 10 digits followed by an 'x' are garbled, not
    // too short. A carriage return before the newline is refused in the same way.
    if (p != end) {
        return Make(KeyFileStatus::kGarbled);
    }
    if (count < 2 * kKeyBytes) {
        return Make(KeyFileStatus::kTooShort);
    }
    if (count > 2 * kKeyBytes) {
        return Make(KeyFileStatus::kTooLong);
    }
    // Decoding goes into a local key, so the caller's key stays as it was on every failure.
    SecretKey parsed;
    std::size_t decoded = 0;
    if (sodium_hex2bin(parsed.data(), kKeyBytes, digits, count, nullptr, &decoded, nullptr) != 0 ||
        decoded != kKeyBytes) {
        return Make(KeyFileStatus::kGarbled);
    }
    *key = parsed;
    KeyFileResult result = Make(KeyFileStatus::kOk);
    // Read permission for group or others is only reported; the key is still returned with kOk.
    result.readable_by_others = (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
    return result;
}

}  // namespace lumisign::keyed
