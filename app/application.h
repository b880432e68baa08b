// The program's frame: one application object, whose InitInstance runs the
// program; a false result ends it without a message loop of its own.
#pragma once

namespace lumisign::app {

class Application {
  public:
    Application();
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Sets up the toolkit, then InitInstance; the exit status of the process.
    // Without a display that opens it says so in one line and returns 2.
    int Run(int argc, char** argv);

  protected:
    virtual bool InitInstance() = 0;
    virtual int ExitInstance() { return 0; }
};

}  // namespace lumisign::app
