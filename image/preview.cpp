// Imshow1 and Imshow2, and the preview mode and observer behind them.
#include "image/preview.h"

#include <opencv2/core/types_c.h>
#include <opencv2/highgui.hpp>  // the window flags only

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "image/guarded.h"
#include "image/ipl_mat.h"
#include "image/opencv_calls.h"
#include "image/preview_keys.h"
#include "lumisign.h"

namespace lumisign {

namespace {

std::atomic<PreviewMode> g_mode{PreviewMode::Interactive};
std::mutex g_observerLock;
PreviewObserver g_observer;

constexpr int kStartSize = 320;
constexpr int kPollMs = 50;

// A window nobody can see would wait for ever: Qt's offscreen platform (as
// in tests), or no display at all, where Qt would abort the process.
bool HaveDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr &&
        (std::strcmp(platform, "offscreen") == 0 || std::strcmp(platform, "minimal") == 0)) {
        return false;
    }
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

// cv::waitKey(0) never returns once the user closes the window inside a Qt
// application, so wait in short steps and watch the window as well. waitKeyEx,
// because waitKey keeps only the low byte and turns arrow keys into letters.
void WaitForKeyOrClose(const WindowCalls& windows, const char* title) {
    for (;;) {
        const int key = windows.waitKey(kPollMs);
        if (key != -1 && IsCharacterKey(key)) {
            return;
        }
        if (windows.property(title, cv::WND_PROP_VISIBLE) < 1) {
            return;
        }
    }
}

void ShowInWindow(const IplImage& image, const char* title) {
    if (!HaveDisplay()) {
        std::fprintf(stderr, "%s: no display; preview \"%s\" skipped\n", ProgramName(), title);
        return;
    }
    Fault fault;
    const WindowCalls* windows = OpencvWindows(&fault);
    if (windows == nullptr) {
        PrintFault(fault);
        std::fprintf(stderr, "%s: preview \"%s\" skipped\n", ProgramName(), title);
        return;
    }
    // Resizable, the image stretched over the whole client area, and none of
    // the toolbar and status bar that the Qt back end adds by default.
    windows->open(title, cv::WINDOW_NORMAL | cv::WINDOW_FREERATIO | cv::WINDOW_GUI_NORMAL);
    try {
        windows->resize(title, kStartSize, kStartSize);
        windows->show(title, IplView(image));
        WaitForKeyOrClose(*windows, title);
    } catch (const cv::Exception&) {
        // Closed by the user before the image was in it ("NULL guiReceiver"):
        // that preview is over, and what is left of the window goes below.
    }
    try {
        windows->close(title);
    } catch (const cv::Exception&) {
        // The user closed it already.
    }
}

}  // namespace

void SetPreviewMode(PreviewMode mode) {
    g_mode.store(mode);
}

PreviewMode GetPreviewMode() {
    return g_mode.load();
}

void SetPreviewObserver(PreviewObserver observer) {
    std::lock_guard<std::mutex> lock(g_observerLock);
    g_observer = std::move(observer);
}

bool PreviewWatched() {
    if (GetPreviewMode() == PreviewMode::Interactive) {
        return true;
    }
    std::lock_guard<std::mutex> lock(g_observerLock);
    return static_cast<bool>(g_observer);
}

}  // namespace lumisign

extern "C" int Imshow1(IplImage** image, const char* title) {
    if (image == nullptr || *image == nullptr) {
        return 0;
    }
    const char* name = title != nullptr ? title : "";
    return lumisign::Guarded(0, [&] {
        lumisign::PreviewObserver observer;
        {
            std::lock_guard<std::mutex> lock(lumisign::g_observerLock);
            observer = lumisign::g_observer;
        }
        if (observer) {
            observer(name, **image);
        }
        if (lumisign::GetPreviewMode() == lumisign::PreviewMode::Interactive) {
            lumisign::ShowInWindow(**image, name);
        }
        return 0;
    });
}

extern "C" int Imshow2(BMAT** mat, const char* title) {
    IplImage* image = nullptr;
    BMAT2IPL(mat, &image);
    if (image != nullptr) {
        Imshow1(&image, title);
        Imrelease(&image);
    }
    return 0;
}
