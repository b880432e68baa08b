// The main dialog: embed or detect mode, a typed or file message, the path
// fields with their pickers, and the Embed and Detect commands.
#pragma once

#include <QIcon>
#include <QString>

#include <string>

#include "app/template_dialog.h"

class QPaintEvent;

class CLumisignDlg : public lumisign::app::TemplateDialog {
    Q_OBJECT

  public:
    explicit CLumisignDlg(QWidget* parent = nullptr);
    ~CLumisignDlg() override;

    // The caption of every message box of the commands.
    static const QString& MessageCaption();

    char m_eccFlag;   // '1' with error-correction coding; nothing reads it
    int m_algorithm;  // 1, 2 or 3; 2 gives the BMP-only image pickers
    int m_source;     // 1 typed message / shown in 1015; 2 message file
    int m_mode;       // 1 embed, 2 detect
    QString m_imagePath;
    QString m_targetPath;
    std::string m_bits;  // empty: the embed request carries the message bits
    QString m_extracted;
    QString m_targetLabel;
    QString m_targetButton;
    QString m_fileButton;
    QString m_sourceLabel;
    QString m_message;
    QIcon m_hIcon;

    // The cursor of a dragged, minimised dialog.
    QIcon OnQueryDragIcon() const { return m_hIcon; }

  protected:
    bool OnInitDialog() override;
    void DoDataExchange(lumisign::app::DataExchange& dx) override;
    void OnCancel() override;
    void OnSysCommand(unsigned id, long lParam) override;
    void BindMessageMap() override;
    void paintEvent(QPaintEvent* event) override;

    void OnPaint(QPaintEvent* event);
    void OnBrowseImage();
    void OnBrowseTarget();
    void OnDetect();
    void OnEmbed();
    void OnEmbedMode();
    void OnDetectMode();
    void OnEccYes();
    void OnEccNo();
    void OnChangeImagePath();
    void OnChangeMessage();
    void OnAlgorithm3();
    void OnAlgorithm1();
    void OnAlgorithm2();
    void OnChangeExtracted();
    void OnSourceTyped();
    void OnSourceFile();
    void OnBrowseMessageFile();
    void OnBrowseKeyFile();

  private:
    // The image pickers of buttons 1008 and 1009; the chosen path goes into target.
    void BrowseImage(QString* target);
    // Reads the two path edits into their members before a switch pushes them back.
    void PullPaths();
    void Warn(const QString& text);
    void Inform(const QString& text);
    // A command's outcome text: a plain box on success, a warning otherwise.
    void ShowOutcome(bool ok, const char* text);
};
