/*
 * Mounts a size-limited tmpfs below a temporary folder, and fills it or turns it read-only on
 * request. A failed mount does not throw but leaves its cause in reason_, so callers check
 * available() before relying on the limits.
 */
#include "support/scratch_mount.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace lumisign::test {

// path_ is built from parent_, so parent_ has to stay declared before it.
ScratchMount::ScratchMount(std::size_t bytes) : path_(parent_.file("mnt")) {
    if (mkdir(path_.c_str(), 0755) != 0) {
        reason_ = std::string("cannot create the mount point: ") + std::strerror(errno);
        return;
    }
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        reason_ = std::string("cannot mount a small tmpfs (needs mount privileges): ") +
                  std::strerror(errno);
        return;
    }
    mounted_ = true;
}

ScratchMount::~ScratchMount() {
    if (mounted_) {
        // A lazy detach succeeds even while a file in the mount is open. It runs before parent_ is
        // destroyed, which then removes the folder.
        umount2(path_.c_str(), MNT_DETACH);
    }
}

// Needs a successful mount, since the loop ends only when an open or a write fails.
void ScratchMount::Fill() {
    const std::vector<char> block(4096, 'f');
    for (int i = 0;; ++i) {
        FILE* out = std::fopen(file("filler" + std::to_string(i)).c_str(), "wb");
        if (out == nullptr) {
            return;  // no room even for another inode
        }
        std::size_t total = 0;
        bool full = false;
        // Each filler stops at 1 MiB, 256 blocks of 4096 bytes; flushing every block makes a full
        // disk show here.
        while (!full && total < (1u << 20)) {
            full = std::fwrite(block.data(), 1, block.size(), out) != block.size() ||
                   std::fflush(out) != 0;
            total += block.size();
        }
        std::fclose(out);
        if (full) {
            // Small leftovers too: byte by byte until nothing more fits.
            FILE* tail = std::fopen(file("filler-tail" + std::to_string(i)).c_str(), "wb");
            if (tail != nullptr) {
                // Unbuffered, so fputc fails on the first byte that does not fit.
                setvbuf(tail, nullptr, _IONBF, 0);
                while (std::fputc('f', tail) != EOF) {
                }
                std::fclose(tail);
            }
            return;
        }
    }
}

bool ScratchMount::MakeReadOnly() {
    if (mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        reason_ = std::string("cannot remount read-only: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace lumisign::test
