// Saves a picture of the main dialog as it opens, for the documentation:
//   lumisign-screenshot docs/dialog.png
#include <QApplication>
#include <QPixmap>

#include <cstdio>

#include "app/lumisign_dlg.h"

int main(int argc, char** argv) {
    QApplication toolkit(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumisign-screenshot OUTPUT.png\n");
        return 2;
    }
    CLumisignDlg dlg;
    dlg.Create();
    dlg.show();
    QApplication::processEvents();
    if (!dlg.grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "lumisign-screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
