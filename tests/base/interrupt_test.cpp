// A stop (Ctrl-C, SIGTERM) removes the temporary files being written and
// fails their writers; the watch turns signals into calls on its own thread.
// Each test runs in a child process, since a stop holds for a whole process.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "base/fault.h"
#include "base/interrupt_watch.h"
#include "base/pending_files.h"
#include "base/replacing_file.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

// Each test hands RunInChild a lambda that gathers what went wrong as text, and the parent then
// asserts on that text, on how the child ended and on what lies in the temporary folder. An empty
// text means that the steps in the child held, and an early return names the step that kept the
// rest from running. Names joins a folder's file names with spaces, so one comparison shows both
// that the expected file is there and that nothing else is.
std::string Names(const std::string& folder) {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // The order of a directory listing is unspecified, so an exact comparison with the result
        // works for at most one file. An empty folder gives "".
        names += (names.empty() ? "" : " ") + entry.path().filename().string();
    }
    return names;
}

TEST(PendingFiles, AStopRemovesTheFileBeingWrittenAndFailsItsWriter) {
    TempDir dir;
    const std::string target = dir.file("out.bin");
    // The old content tells at the end whether a write or the commit reached the target.
    ASSERT_TRUE(WriteFileBytes(target, "old"));
    const ChildReport child = RunInChild([&] {
        std::string problems;
        Fault fault;
        ReplacingFile file;
        if (!file.Open(target, &fault) || !file.Write("new", 3, &fault)) {
            return "cannot start the file: " + fault.detail();
        }
        // Without this check the one after the stop would also pass if the temporary file lived in
        // another folder.
        if (Names(dir.path()).find(".lumisign-") == std::string::npos) {
            problems += "no temporary file while writing; ";
        }
        AbandonPendingFiles();
        if (Names(dir.path()) != "out.bin") {
            problems += "left after the stop: " + Names(dir.path()) + "; ";
        }
        // Removing a file's name does not by itself make writes to the open file fail, so the
        // refusal has to come from the stop.
        if (file.Write("more", 4, &fault)) {
            problems += "a write after the stop went through; ";
        }
        if (file.Commit(&fault)) {
            problems += "the file was put in place after the stop; ";
        }
        ReplacingFile later;
        if (later.Open(dir.file("later.bin"), &fault)) {
            problems += "a new file was started after the stop; ";
        }
        return problems;
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.text, "");
    EXPECT_EQ(ReadFileBytes(target), "old");
    EXPECT_EQ(Names(dir.path()), "out.bin");
}

TEST(InterruptWatch, ReactsOnItsOwnThreadAndPutsTheHandlingBack) {
    const ChildReport child = RunInChild([] {
        std::string problems;
        // Set before the watch is made, so that the watch finds SIGINT ignored when it starts.
        signal(SIGINT, SIG_IGN);  // as a background job starts
        {
            // Declared before the watch and so destroyed after it, because the callback writes to
            // both by reference from another thread.
            std::promise<int> seen;
            std::thread::id reactor;
            InterruptWatch watch([&](int number) {
                // Stored before set_value: the future's get then makes this write visible to the
                // thread that compares the ids.
                reactor = std::this_thread::get_id();
                seen.set_value(number);
            });
            if (!watch.active()) {
                return std::string("the watch did not start");
            }
            kill(getpid(), SIGTERM);
            std::future<int> got = seen.get_future();
            if (got.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                return std::string("no reaction to SIGTERM");
            }
            if (got.get() != SIGTERM) {
                problems += "the reaction got another signal; ";
            }
            if (reactor == std::this_thread::get_id()) {
                problems += "the reaction ran on the signalled thread; ";
            }
            struct sigaction now;
            sigaction(SIGINT, nullptr, &now);
            if (now.sa_handler != SIG_IGN) {
                problems += "an ignored SIGINT is watched; ";
            }
        }
        // Read after the inner scope has closed, since the watch's destructor is what puts the
        // handling back.
        struct sigaction after;
        sigaction(SIGTERM, nullptr, &after);
        if (after.sa_handler != SIG_DFL) {
            problems += "SIGTERM's handling was not put back; ";
        }
        return problems;
    });
    ASSERT_TRUE(child.exited) << "signal " << child.signal;
    EXPECT_EQ(child.text, "");
}

// A single command keeps the signal's usual end, without its temporary file.
TEST(InterruptWatch, EndBySignalRemovesTheFileAndEndsByTheSignal) {
    TempDir dir;
    const ChildReport child = RunInChild([&] {
        signal(SIGINT, SIG_DFL);  // not ignored, even in a test run as a background job
        InterruptWatch watch(EndBySignal);
        Fault fault;
        ReplacingFile file;
        if (!watch.active() || !file.Open(dir.file("out.bin"), &fault)) {
            return "cannot start: " + fault.detail();
        }
        kill(getpid(), SIGINT);
        // The watch's thread ends the process long before; the handler may cut one sleep short.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return std::string("still running after SIGINT");
    });
    EXPECT_FALSE(child.exited) << child.text;
    EXPECT_EQ(child.signal, SIGINT);
    // An empty folder shows two things: the temporary file is gone, and out.bin, which was not
    // committed, did not appear.
    EXPECT_EQ(Names(dir.path()), "");
}

}  // namespace
}  // namespace lumisign::test
