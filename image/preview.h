// Preview windows: interactive (real windows that wait for a key) or headless
// (no window, no wait). Either way every request reaches the observer, so
// programs and tests can see which previews were asked for, in which order.
#pragma once

#include <functional>

typedef struct _IplImage IplImage;

namespace lumisign {

enum class PreviewMode { Interactive, Headless };

void SetPreviewMode(PreviewMode mode);
PreviewMode GetPreviewMode();

using PreviewObserver = std::function<void(const char* title, const IplImage& image)>;
// Replaces the observer; an empty function removes it.
void SetPreviewObserver(PreviewObserver observer);

// True when a preview request would be seen: interactive windows or an observer.
bool PreviewWatched();

}  // namespace lumisign
