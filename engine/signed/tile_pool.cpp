#include "engine/signed/tile_pool.h"

#include <exception>
#include <system_error>

namespace lumisign::signed_scheme {

TilePool::TilePool() {
    const unsigned cores = std::thread::hardware_concurrency();
    for (unsigned t = 1; t < cores; ++t) {
        try {
            threads_.emplace_back([this] { Loop(); });
        } catch (const std::system_error&) {
            break;  // fewer threads, the same work
        }
    }
}

TilePool::~TilePool() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        quit_ = true;
    }
    start_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

// Takes jobs of the current round until none is left.
void TilePool::Work() {
    std::unique_lock<std::mutex> hold(lock_);
    while (next_ < count_) {
        const int k = next_++;
        hold.unlock();
        std::exception_ptr failed;
        try {
            (*job_)(k);
        } catch (...) {
            failed = std::current_exception();
        }
        hold.lock();
        if (failed != nullptr && error_ == nullptr) {
            error_ = failed;
        }
        if (++finished_ == count_) {
            done_.notify_all();
        }
    }
}

void TilePool::Loop() {
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(lock_);
            start_.wait(hold, [&] { return quit_ || round_ != seen; });
            if (quit_) {
                return;
            }
            seen = round_;
        }
        Work();
    }
}

void TilePool::Run(int count, const std::function<void(int)>& job) {
    if (count <= 0) {
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(lock_);
        job_ = &job;
        count_ = count;
        next_ = 0;
        finished_ = 0;
        error_ = nullptr;
        ++round_;
    }
    if (!threads_.empty() && count > 1) {
        start_.notify_all();
    }
    Work();
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [&] { return finished_ == count_; });
    job_ = nullptr;
    if (error_ != nullptr) {
        std::rethrow_exception(error_);
    }
}

}  // namespace lumisign::signed_scheme
