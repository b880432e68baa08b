// The application object: it runs the main dialog as the program's only main
// window, and the program ends when the dialog closes.
#pragma once

#include "app/application.h"

class CLumisignApp : public lumisign::app::Application {
  public:
    CLumisignApp();

  protected:
    bool InitInstance() override;
};

// The one application object.
extern CLumisignApp theApp;
