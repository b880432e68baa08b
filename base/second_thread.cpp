#include "base/second_thread.h"

#include <system_error>

namespace lumisign {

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
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return quit_ || job_ != nullptr; });
        if (job_ == nullptr) {
            return;
        }
        const std::function<void(int)>* job = job_;
        hold.unlock();
        std::exception_ptr failure;
        try {
            (*job)(1);
        } catch (...) {
            failure = std::current_exception();
        }
        hold.lock();
        failure_ = failure;
        job_ = nullptr;
        done_ = true;
        changed_.notify_all();
    }
}

void SecondThread::Both(const std::function<void(int half)>& work) {
    if (!thread_.joinable()) {
        work(0);
        work(1);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        job_ = &work;
        done_ = false;
        failure_ = nullptr;
    }
    changed_.notify_all();
    std::exception_ptr mine;
    try {
        work(0);
    } catch (...) {
        mine = std::current_exception();
    }
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return done_; });
    if (mine) {
        std::rethrow_exception(mine);
    }
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

}  // namespace lumisign
