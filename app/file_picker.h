// Open-file pickers. The filters keep the original platform's syntax
// ("BMP Files(*.bmp)|*.bmp||") and are converted for Qt's file dialog. Every
// picker runs through one replaceable handler, so tests can answer it.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace lumisign::app {

// Hides the read-only check box; Qt's dialog has none, so it changes nothing.
constexpr unsigned kOfnHideReadOnly = 0x0004;

// "Desc|pattern;pattern|...||" as Qt name filters "Desc (pattern pattern)". A
// description that already ends in its patterns keeps its text; "*.*" means every file.
QStringList ConvertFilter(const QString& filter);

struct FilePickerRequest {
    bool open;
    QString filter;  // the original syntax
    QString title;
    unsigned flags;
    QWidget* owner;
};

// Returns true and the chosen path when the user confirms a file.
using FilePickerHandler = std::function<bool(const FilePickerRequest& request, QString* path)>;

// Installs a handler and returns the one it replaces; an empty handler restores the real pickers.
FilePickerHandler SetFilePickerHandler(FilePickerHandler handler);

class FilePicker {
  public:
    // The owner is the active window when the picker runs, as for every modal dialog.
    FilePicker(bool open, const QString& filter, unsigned flags);

    void SetTitle(const QString& title) { title_ = title; }
    // IDOK when a file was chosen, else IDCANCEL.
    int DoModal();
    // The full path of the chosen file.
    QString GetPathName() const { return path_; }

  private:
    bool open_;
    QString filter_;
    unsigned flags_;
    QString title_;
    QString path_;
};

}  // namespace lumisign::app
