// Threads kept for the tiles of every band of one check: a band's tiles are
// shared out among them, so that signatures are checked on every core
// without starting threads for each band.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumisign::signed_scheme {

class TilePool {
  public:
    // One thread a core, the caller's included; none beside it on one core.
    TilePool();
    ~TilePool();
    TilePool(const TilePool&) = delete;
    TilePool& operator=(const TilePool&) = delete;

    // Calls job(k) for k = 0 .. count - 1, each once, on the pool's threads
    // and the caller's, and returns when all are done. An exception from a
    // job reaches the caller once every job of the round has ended.
    void Run(int count, const std::function<void(int)>& job);

  private:
    void Loop();
    void Work();

    std::mutex lock_;
    std::condition_variable start_;
    std::condition_variable done_;
    const std::function<void(int)>* job_ = nullptr;
    int count_ = 0;
    int next_ = 0;
    int finished_ = 0;
    std::uint64_t round_ = 0;
    std::exception_ptr error_;
    bool quit_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace lumisign::signed_scheme
