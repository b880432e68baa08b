// A second thread kept for a run of many small jobs (a file's bands), so that
// each job is split over two threads without starting a thread per job.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace lumisign {

class SecondThread {
  public:
    // Without a second core (or a thread to be had) every job runs on the caller's.
    SecondThread();
    ~SecondThread();
    SecondThread(const SecondThread&) = delete;
    SecondThread& operator=(const SecondThread&) = delete;

    // Calls work(0) on the calling thread and work(1) on the second, and
    // returns when both are done. An exception from either reaches the caller
    // after both have finished.
    void Both(const std::function<void(int half)>& work);

  private:
    void Loop();

    std::mutex lock_;
    std::condition_variable changed_;
    // Jobs given and jobs finished; each side spins a little on the other's
    // count before it sleeps, since jobs follow each other within microseconds
    // and a sleep and wake-up cost more than that.
    std::atomic<std::uint64_t> given_{0};
    std::atomic<std::uint64_t> finished_{0};
    const std::function<void(int)>* job_ = nullptr;
    bool quit_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

// A second thread for an image of this many pixels; null below about a
// million, where starting one costs more than it saves.
std::unique_ptr<SecondThread> SecondThreadFor(long long pixels);

}  // namespace lumisign
