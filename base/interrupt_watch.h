// SIGINT and SIGTERM turned into calls on a thread of the watch's own: the
// handler only writes the signal's number into a pipe, all that a handler may
// safely do, and the thread reads it and reacts, where locks, memory and
// stdio are allowed.
#pragma once

#include <functional>
#include <thread>

namespace lumisign {

class InterruptWatch {
  public:
    // react(signal) runs on the watch's thread for every signal received.
    // Signals that were ignored when the watch starts (a background job's
    // SIGINT) stay ignored. One watch at a time: a second one watches nothing.
    explicit InterruptWatch(std::function<void(int signal)> react);
    // Puts back the earlier handling of both signals and ends the thread.
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // False when no pipe or thread could be had; the signals then act as before.
    bool active() const { return thread_.joinable(); }

  private:
    void Loop();

    std::function<void(int)> react_;
    int pipe_[2] = {-1, -1};
    bool handled_[2] = {false, false};  // SIGINT, SIGTERM
    std::thread thread_;
};

// A reaction for commands that keep the signals' usual effect: removes the
// temporary files being written (base/pending_files.h), then ends the process
// by the signal itself.
void EndBySignal(int signal);

}  // namespace lumisign
