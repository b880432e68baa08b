/*
 * Runs file pickers through a single replaceable handler. DoModal packs the picker's settings into
 * a request and passes it to the current handler, by default RunFilePicker, which shows a
 * QFileDialog. ConvertFilter turns the filter string into Qt's name filters on the way.
 */
#include "app/file_picker.h"

#include <QFileDialog>

#include "app/modal_owner.h"
#include "app/resource_ids.h"

namespace lumisign::app {

namespace {

// On cancel, or with nothing selected, path is left untouched.
bool RunFilePicker(const FilePickerRequest& request, QString* path) {
    QFileDialog dialog(request.owner, request.title);
    dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // The original picker does not insist that the file exist: the output
    // image is chosen with an open-file picker too.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(ConvertFilter(request.filter));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    *path = dialog.selectedFiles().first();
    return true;
}

FilePickerHandler& Handler() {
    static FilePickerHandler handler = RunFilePicker;
    return handler;
}

// "*.bmp;*.*" becomes "*.bmp *"; "*.*" is rewritten because in Qt it would miss names without a
// dot.
QString QtPatterns(const QString& patterns) {
    QStringList list = patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& pattern : list) {
        pattern = pattern.trimmed();
        if (pattern == QLatin1String("*.*")) {
            pattern = QStringLiteral("*");
        }
    }
    return list.join(QLatin1Char(' '));
}

}  // namespace

// "BMP Files(*.bmp)|*.bmp||" splits into four parts: the first pair keeps its description, which
// already ends in "(*.bmp)", and the empty third part ends the loop.
QStringList ConvertFilter(const QString& filter) {
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        if (description.isEmpty()) {
            break;  // the closing "||"
        }
        const QString patterns = QtPatterns(parts[i + 1]);
        const QString tail = QLatin1Char('(') + patterns + QLatin1Char(')');
        result << (description.endsWith(tail) ? description
                                              : description + QLatin1Char(' ') + tail);
    }
    return result;
}

FilePickerHandler SetFilePickerHandler(FilePickerHandler handler) {
    FilePickerHandler previous = std::move(Handler());
    Handler() = handler ? std::move(handler) : FilePickerHandler(RunFilePicker);
    return previous;
}

FilePicker::FilePicker(bool open, const QString& filter, unsigned flags)
    : open_(open), filter_(filter), flags_(flags) {}

// The handler is copied, so it stays alive even if it is replaced while it runs. A cancelled
// picker keeps its earlier path_.
int FilePicker::DoModal() {
    const FilePickerRequest request{open_, filter_, title_, flags_, ModalOwner()};
    FilePickerHandler handler = Handler();
    QString path;
    if (!handler(request, &path)) {
        return IDCANCEL;
    }
    path_ = path;
    return IDOK;
}

}  // namespace lumisign::app
