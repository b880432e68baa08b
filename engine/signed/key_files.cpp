#include "engine/signed/key_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/fault.h"
#include "base/replacing_file.h"
#include "base/unique_fd.h"

namespace lumisign::signed_keys {
namespace {

// A key file is a few hundred bytes; anything beyond this is not one.
constexpr std::size_t kMaxFileBytes = 4096;

SigningKeyFileResult Make(SigningKeyStatus status, const std::string& path) {
    SigningKeyFileResult result;
    result.status = status;
    result.path = path;
    result.detail = SigningKeyStatusText(status);
    return result;
}

// Why a file could not be created (CreateFailureReason).
SigningKeyFileResult CreateFailed(const std::string& path, int error) {
    SigningKeyFileResult result = Make(SigningKeyStatus::kWriteFailed, path);
    result.detail = CreateFailureReason(path, error);
    return result;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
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

// Reads a whole small regular file into text; the status when it cannot.
SigningKeyStatus ReadSmallFile(const std::string& path, SecretBytes* text, std::size_t* length,
                               bool* readableByOthers) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        return errno == ENOENT ? SigningKeyStatus::kMissing : SigningKeyStatus::kUnreadable;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return SigningKeyStatus::kUnreadable;
    }
    *length = 0;
    while (*length < text->size()) {
        const ssize_t n = ::read(fd.get(), text->data() + *length, text->size() - *length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return SigningKeyStatus::kUnreadable;
        }
        if (n == 0) {
            break;
        }
        *length += static_cast<std::size_t>(n);
    }
    if (*length > kMaxFileBytes) {
        return SigningKeyStatus::kCorrupt;
    }
    *readableByOthers = (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
    return SigningKeyStatus::kOk;
}

// Moves the finished temporary file to path unless path exists. Where the
// file system cannot rename without replacing, a hard link does the same.
int PlaceFile(const std::string& temporary, const std::string& path) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        error = ::link(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
    }
    ::unlink(temporary.c_str());
    return error;
}

// One file: written whole to a temporary file in path's folder with mode,
// then renamed to path.
SigningKeyFileResult WriteOne(const std::string& path, const std::uint8_t* data, std::size_t size,
                              mode_t mode) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string temporary =
        (slash == std::string::npos ? std::string("./") : folder) + kTemporaryPrefix + "XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return CreateFailed(path, errno);
    }
    // mkostemp makes the file 0600; the public key file is for everyone.
    bool written =
        ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), data, size) && ::fsync(fd.get()) == 0;
    int error = errno;
    if (!fd.Close() && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return CreateFailed(path, error);
    }
    error = PlaceFile(temporary, path);
    if (error == EEXIST) {
        return Make(SigningKeyStatus::kExists, path);
    }
    if (error != 0) {
        return CreateFailed(path, error);
    }
    return Make(SigningKeyStatus::kOk, path);
}

bool PathTaken(const std::string& path) {
    struct stat info {};
    // A dangling symbolic link counts: nothing is written where one points.
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

SigningKeyFileResult ReadPublicKeyFile(const std::string& path, PublicSigningKey* pub) {
    SecretBytes text(kMaxFileBytes + 1);
    std::size_t length = 0;
    bool shared = false;
    const SigningKeyStatus read = ReadSmallFile(path, &text, &length, &shared);
    if (read != SigningKeyStatus::kOk) {
        return Make(read, path);
    }
    return Make(DecodePublicKeyFile(
                    std::string_view(reinterpret_cast<const char*>(text.data()), length), pub),
                path);
}

SigningKeyFileResult ReadSecretKeyFile(const std::string& path, SecretKeyFile* file) {
    SecretBytes text(kMaxFileBytes + 1);
    std::size_t length = 0;
    bool shared = false;
    const SigningKeyStatus read = ReadSmallFile(path, &text, &length, &shared);
    if (read != SigningKeyStatus::kOk) {
        return Make(read, path);
    }
    SigningKeyFileResult result =
        Make(DecodeSecretKeyFile(
                 std::string_view(reinterpret_cast<const char*>(text.data()), length), file),
             path);
    result.readable_by_others = result.status == SigningKeyStatus::kOk && shared;
    return result;
}

SigningKeyFileResult WriteSigningKeyFiles(const std::string& secretPath,
                                          const std::string& publicPath,
                                          const SecretKeyFile& secret,
                                          const PublicSigningKey& pub) {
    for (const std::string* path : {&secretPath, &publicPath}) {
        if (PathTaken(*path)) {
            return Make(SigningKeyStatus::kExists, *path);
        }
    }
    const SecretBytes secretText = EncodeSecretKeyFile(secret);
    SigningKeyFileResult result = WriteOne(secretPath, secretText.data(), secretText.size(), 0600);
    if (result.status != SigningKeyStatus::kOk) {
        return result;
    }
    const std::string publicText = EncodePublicKeyFile(pub);
    result = WriteOne(publicPath, reinterpret_cast<const std::uint8_t*>(publicText.data()),
                      publicText.size(), 0644);
    if (result.status != SigningKeyStatus::kOk) {
        // A secret key without its public half is of no use: take it back.
        ::unlink(secretPath.c_str());
    }
    return result;
}

}  // namespace lumisign::signed_keys
