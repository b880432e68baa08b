// The About box: the program's icon, three lines about the program and OK.
#pragma once

#include "app/template_dialog.h"

class CAboutDlg : public lumisign::app::TemplateDialog {
    Q_OBJECT

  public:
    CAboutDlg();
};
