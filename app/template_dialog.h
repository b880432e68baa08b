// A modal dialog built from a template: controls by id, data exchange between
// members and control texts, Enter and Escape routed to OK and Cancel, the
// system-menu items, and message boxes owned by the dialog.
#pragma once

#include <QDialog>
#include <QHash>
#include <QString>

#include <functional>

#include "app/system_menu.h"

class QContextMenuEvent;
class QEvent;
class QKeyEvent;

namespace lumisign::app {

// One direction of data exchange: save (pull) reads the controls into the members.
struct DataExchange {
    bool saveAndValidate;
};

enum class Notification {
    Clicked,  // a button was clicked
    Changed,  // an edit's text changed
};

class TemplateDialog : public QDialog {
    Q_OBJECT

  public:
    TemplateDialog(int templateId, QWidget* parent);

    // Builds the controls and runs OnInitDialog, once; the dialog is not shown.
    void Create();
    // Creates and shows the dialog modally; IDOK or IDCANCEL.
    int DoModal();
    // Creates and shows the dialog as the program's main window and returns
    // when it ends; IDOK or IDCANCEL. Unlike DoModal it blocks no other window,
    // so the image previews that a command opens take keys and close requests.
    int RunMainWindow();
    // True while a button's command runs, previews and boxes included.
    bool CommandRunning() const { return commandRunning_; }
    void EndDialog(int result);

    QWidget* GetDlgItem(int id) const;
    QString GetDlgItemText(int id) const;
    // Checks the radio button check and clears the others with ids in [first, last].
    void CheckRadioButton(int first, int last, int check);
    bool IsDlgButtonChecked(int id) const;
    // true: pull (controls into members); false: push (members into controls).
    bool UpdateData(bool saveAndValidate = true);
    int MessageBox(const QString& text, const QString& caption, unsigned type);
    SystemMenu* GetSystemMenu() { return &systemMenu_; }

    // Opens the system-menu items at a point in global coordinates.
    void ShowSystemMenu(const QPoint& globalPos);

  protected:
    // Base: push. true puts the focus on the first control with a tab stop.
    virtual bool OnInitDialog();
    virtual void DoDataExchange(DataExchange& dx);
    // Base: pull and end with IDOK.
    virtual void OnOK();
    // Base: end with IDCANCEL.
    virtual void OnCancel();
    // Commands of the system-menu items.
    virtual void OnSysCommand(unsigned id, long lParam);
    // Connects the control notifications to the handlers.
    virtual void BindMessageMap() {}

    void DDX_Text(DataExchange& dx, int id, QString& value);
    void OnNotification(Notification code, int id, std::function<void()> handler);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void accept() override;
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    // Runs a button's command unless one is running already.
    void RunCommand(const std::function<void()>& command);

    int templateId_;
    bool commandRunning_ = false;
    bool created_ = false;
    QHash<int, QWidget*> controls_;
    SystemMenu systemMenu_;
};

}  // namespace lumisign::app
