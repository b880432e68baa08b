#include "app/lumisign_app.h"

#include "app/lumisign_dlg.h"
#include "request/preview_windows.h"

CLumisignApp theApp;

CLumisignApp::CLumisignApp() = default;

bool CLumisignApp::InitInstance() {
    // Previews open real windows and wait for a key inside the dialog's event loop.
    lumisign::ShowPreviewWindows(true);
    // Not modal: Qt's modality would also block the previews, which are the
    // image library's windows, and their wait for a key would never end.
    CLumisignDlg dlg;
    dlg.RunMainWindow();
    return false;
}
