// One QApplication for the whole test program (offscreen unless told
// otherwise), and a fixture holding a created, shown main dialog whose message
// boxes and file pickers are recorded and answered instead of shown.
#pragma once

#include <QApplication>
#include <QInputMethodEvent>
#include <QRadioButton>
#include <QString>
#include <QTest>
#include <QWidget>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/file_picker.h"
#include "app/lumisign_dlg.h"
#include "app/message_box.h"
#include "app/resource_ids.h"

namespace lumisign::test {

class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

  private:
    int argc_ = 1;
    char name_[9] = "test_app";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

inline ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

struct ShownBox {
    QWidget* owner;
    QString text;
    QString caption;
    unsigned type;
};

class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previousBox_ = app::SetMessageBoxHandler(
            [this](QWidget* owner, const QString& text, const QString& caption, unsigned type) {
                boxes.push_back(ShownBox{owner, text, caption, type});
                return app::IDOK;
            });
        previousPicker_ =
            app::SetFilePickerHandler([this](const app::FilePickerRequest& request, QString* path) {
                pickerRequests.push_back(request);
                if (pickerAnswers.empty()) {
                    ADD_FAILURE() << "unexpected file picker: " << request.title.toStdString();
                    return false;
                }
                std::optional<QString> answer = pickerAnswers.front();
                pickerAnswers.pop_front();
                if (answer) {
                    *path = *answer;
                }
                return answer.has_value();
            });
        NewDialog();
    }

    void TearDown() override {
        dlg.reset();
        app::SetMessageBoxHandler(previousBox_);
        app::SetFilePickerHandler(previousPicker_);
    }

    // A fresh main dialog, shown modally as the program runs it, with no boxes seen yet.
    void NewDialog() {
        boxes.clear();
        dlg = std::make_unique<CLumisignDlg>();
        dlg->Create();
        dlg->setWindowModality(Qt::ApplicationModal);
        dlg->show();
        QApplication::setActiveWindow(dlg.get());
    }

    QWidget* Item(int id) const { return dlg->GetDlgItem(id); }
    QString TextOf(int id) const { return dlg->GetDlgItemText(id); }
    // Clicks a button or radio button the way a user does (nothing happens when disabled).
    void Click(int id) {
        QWidget* control = Item(id);
        ASSERT_NE(control, nullptr) << "no control " << id;
        // A radio button reacts on its indicator, whatever the length of its text.
        const QPoint at = qobject_cast<QRadioButton*>(control) != nullptr
                              ? QPoint(4, control->height() / 2)
                              : control->rect().center();
        QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, at);
    }
    // Types text as an input method commits it, so that any script gets through.
    void Type(int id, const QString& text) {
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(Item(id), &event);
    }

    std::unique_ptr<CLumisignDlg> dlg;
    std::vector<ShownBox> boxes;
    std::vector<app::FilePickerRequest> pickerRequests;
    // The answers of the next pickers: a path, or nullopt for Cancel.
    std::deque<std::optional<QString>> pickerAnswers;

  private:
    app::MessageBoxHandler previousBox_;
    app::FilePickerHandler previousPicker_;
};

}  // namespace lumisign::test
