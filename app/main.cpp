/*
 * Hands the process arguments to theApp and returns its result as the exit code.
 */
#include "app/lumisign_app.h"

int main(int argc, char** argv) {
    return theApp.Run(argc, argv);
}
