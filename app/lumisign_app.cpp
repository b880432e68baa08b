#include "app/lumisign_app.h"

#include "app/lumisign_dlg.h"
#include "image/preview.h"

CLumisignApp theApp;

CLumisignApp::CLumisignApp() = default;

bool CLumisignApp::InitInstance() {
    // Previews open real windows and wait for a key inside the dialog's event loop.
    lumisign::SetPreviewMode(lumisign::PreviewMode::Interactive);
    CLumisignDlg dlg;
    dlg.DoModal();
    return false;
}
