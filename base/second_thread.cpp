/*
 * Hands one job at a time to a waiting worker thread through two counters: given_ rises when Both
 * posts a job, and finished_ reaches the same number when the worker has run it. Both runs half 0
 * itself in the meantime. The job pointer, the failure and quit_ change hands under lock_. There
 * is one job slot, so calls to Both must not overlap.
 */
#include "base/second_thread.h"

#include <system_error>

namespace lumisign {

namespace {

// About a few hundred microseconds of polling before a side goes to sleep.
constexpr int kSpins = 20000;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// True once count has moved past seen, polling for a while first.
bool SpinUntilPast(const std::atomic<std::uint64_t>& count, std::uint64_t seen) {
    for (int i = 0; i < kSpins; ++i) {
        if (count.load(std::memory_order_acquire) != seen) {
            return true;
        }
        Pause();
    }
    return false;
}

}  // namespace

SecondThread::SecondThread() {
    if (std::thread::hardware_concurrency() < 2) {
        return;
    }
    try {
        thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
        // No thread to be had: the caller's does both halves.
    }
}

SecondThread::~SecondThread() {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void SecondThread::Loop() {
    std::uint64_t seen = 0;
    for (;;) {
        if (!SpinUntilPast(given_, seen)) {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [&] { return quit_ || given_.load() != seen; });
            // The count decides, not quit_: a job posted before the destructor ran is still done
            // first.
            if (given_.load() == seen) {
                return;  // quit, and no job left
            }
        }
        ++seen;
        const std::function<void(int)>* job = nullptr;
        {
            std::lock_guard<std::mutex> hold(lock_);
            job = job_;
        }
        std::exception_ptr failure;
        try {
            (*job)(1);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Failure and count change under the lock, so a caller that has tested its condition
            // but not yet gone to sleep cannot miss the wake-up.
            failure_ = failure;
            finished_.store(seen, std::memory_order_release);
        }
        changed_.notify_all();
    }
}

void SecondThread::Both(const std::function<void(int half)>& work) {
    if (!thread_.joinable()) {
        work(0);
        work(1);
        return;
    }
    std::uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A borrowed pointer is enough, since Both stays here until the worker has finished with
        // it.
        job_ = &work;
        failure_ = nullptr;
        ticket = given_.load() + 1;
        given_.store(ticket, std::memory_order_release);
    }
    changed_.notify_all();
    std::exception_ptr mine;
    try {
        work(0);
    } catch (...) {
        mine = std::current_exception();
    }
    // For the first job ticket is 1, so this waits for finished_ to leave 0.
    if (!SpinUntilPast(finished_, ticket - 1)) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return finished_.load() == ticket; });
    }
    std::lock_guard<std::mutex> hold(lock_);
    // When both halves throw, the caller's own exception wins.
    if (mine) {
        std::rethrow_exception(mine);
    }
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

std::unique_ptr<SecondThread> SecondThreadFor(long long pixels) {
    constexpr long long kTwoThreadPixels = 1LL << 20;
    return pixels >= kTwoThreadPixels ? std::make_unique<SecondThread>() : nullptr;
}

}  // namespace lumisign
