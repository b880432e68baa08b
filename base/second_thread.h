// A second thread kept for a run of many small jobs (a file's bands), so that
// each job is split over two threads without starting a thread per job.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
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
    const std::function<void(int)>* job_ = nullptr;
    bool done_ = false;
    bool quit_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace lumisign
