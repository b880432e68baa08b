#include "app/about_dlg.h"

#include "app/resource_ids.h"

// No parent: the box is owned by the active window when it runs.
CAboutDlg::CAboutDlg() : TemplateDialog(lumisign::app::IDD_ABOUTBOX, nullptr) {}
