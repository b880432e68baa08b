/*
 * Acts as a second X client that inspects another program's windows and sends them messages. Each
 * exported function opens its own Connection, makes its requests through it and lets the
 * destructor close it on return, so no state is kept between calls. While a Connection lives, its
 * error handler turns a request about a vanished window into a failed return value instead of a
 * process exit. The window listing relies on two property readers of the same shape: ask, check
 * type and format, copy, free.
 */
#include "display/x_requests.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumisign::test {

namespace {

// A window may go away between two requests about it; Xlib's default
// handler would end the test program for that.
int IgnoreError(Display*, XErrorEvent*) {
    return 0;
}

// The error handler belongs to the whole process, not to one display, so overlapping Connections
// must end in the reverse order of their creation. It is put back even when the display could not
// be opened.
class Connection {
  public:
    Connection() : display_(XOpenDisplay(nullptr)), previous_(XSetErrorHandler(IgnoreError)) {}
    ~Connection() {
        if (display_ != nullptr) {
            // Brings in errors of requests still under way while IgnoreError is installed.
            XSync(display_, False);
            XCloseDisplay(display_);
        }
        XSetErrorHandler(previous_);
    }
    // A copy would close the same display twice.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* get() const { return display_; }

  private:
    Display* display_;
    XErrorHandler previous_;
};

// A property of 8-bit text, or of one 32-bit number; false when absent.
bool TextProperty(Display* display, Window window, Atom name, Atom type, std::string* text) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 4096 bytes of text are fetched and a longer title
    // is cut.
    if (XGetWindowProperty(display, window, name, 0, 1024, False, type, &actual, &format, &items,
                           &left, &data) != Success ||
        data == nullptr) {
        return false;
    }
    const bool ok = actual == type && format == 8;
    if (ok) {
        text->assign(reinterpret_cast<const char*>(data), items);
    }
    // A non-null buffer belongs to the caller even when the type or format did not match.
    XFree(data);
    return ok;
}

bool PidProperty(Display* display, Window window, Atom name, long* pid) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, name, 0, 1, False, XA_CARDINAL, &actual, &format,
                           &items, &left, &data) != Success ||
        data == nullptr) {
        return false;
    }
    // The count matters too: an empty property has no number to read.
    const bool ok = actual == XA_CARDINAL && format == 32 && items == 1;
    if (ok) {
        // Xlib hands 32-bit items over as longs.
        *pid = *reinterpret_cast<const long*>(data);
    }
    XFree(data);
    return ok;
}

}  // namespace

bool SendCloseRequest(unsigned long window) {
    Connection connection;
    Display* display = connection.get();
    if (display == nullptr) {
        return false;
    }
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. A non-zero status says only that the event was sent, not that the window existed or
    // closed.
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    return sent != 0;
}

std::vector<TopLevelWindow> WindowsOfProcess(long pid) {
    std::vector<TopLevelWindow> found;
    Connection connection;
    Display* display = connection.get();
    if (display == nullptr) {
        return found;
    }
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom nameAtom = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return found;
    }
    for (unsigned int i = 0; i < count; ++i) {
        long owner = 0;
        XWindowAttributes attributes = {};
        // The owner is checked first, so attributes are asked only of the process's own windows.
        if (!PidProperty(display, children[i], pidAtom, &owner) || owner != pid ||
            XGetWindowAttributes(display, children[i], &attributes) == 0 ||
            attributes.map_state != IsViewable) {
            continue;
        }
        TopLevelWindow window;
        window.id = children[i];
        window.width = attributes.width;
        window.height = attributes.height;
        // When neither property can be read the title stays empty and the window is still listed.
        if (!TextProperty(display, children[i], nameAtom, utf8, &window.title)) {
            TextProperty(display, children[i], XA_WM_NAME, XA_STRING, &window.title);
        }
        found.push_back(window);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

long WindowPixel(unsigned long window, int x, int y) {
    Connection connection;
    Display* display = connection.get();
    if (display == nullptr) {
        return -1;
    }
    // The server refuses a point outside the window or a window that is not viewable; the ignored
    // error then shows up here as null.
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return -1;
    }
    // The server's 24-bit TrueColor visual: red, green and blue bytes.
    const long pixel = static_cast<long>(XGetPixel(image, 0, 0) & 0xffffffUL);
    XDestroyImage(image);
    return pixel;
}

}  // namespace lumisign::test
