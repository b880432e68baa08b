// Resource and control ids of the two dialogs, as the templates and the tests know them.
#pragma once

namespace lumisign::app {

// Dialog results and the standard buttons.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
// Controls without an id.
constexpr int IDC_STATIC = -1;

constexpr int IDD_ABOUTBOX = 100;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDD_LUMISIGN_DIALOG = 102;
constexpr int IDR_MAINFRAME = 128;
constexpr int IDI_ABOUT_ICON = 129;
constexpr int IDB_BANNER = 159;

// The About item that the main dialog appends to its system menu.
constexpr unsigned IDM_ABOUTBOX = 0x0010;

constexpr int IDC_EMBED_MODE = 1004;
constexpr int IDC_DETECT_MODE = 1005;
constexpr int IDC_IMAGE_PATH = 1006;
constexpr int IDC_TARGET_PATH = 1007;
constexpr int IDC_BROWSE_IMAGE = 1008;
constexpr int IDC_BROWSE_TARGET = 1009;
constexpr int IDC_MESSAGE = 1010;
constexpr int IDC_EMBED = 1012;
constexpr int IDC_DETECT = 1013;
constexpr int IDC_EXTRACTED = 1015;
constexpr int IDC_ECC_YES = 1021;
constexpr int IDC_ECC_NO = 1022;
constexpr int IDC_ALGORITHM3 = 1030;
constexpr int IDC_ALGORITHM1 = 1031;
constexpr int IDC_ALGORITHM2 = 1032;
constexpr int IDC_SOURCE_TYPED = 1033;
constexpr int IDC_SOURCE_FILE = 1034;
constexpr int IDC_TARGET_LABEL = 1035;
constexpr int IDC_BROWSE_MESSAGE = 1036;
// The key-file row: a key chosen there selects the keyed scheme.
constexpr int IDC_KEY_LABEL = 1037;
constexpr int IDC_KEY_PATH = 1038;
constexpr int IDC_BROWSE_KEY = 1039;

}  // namespace lumisign::app
