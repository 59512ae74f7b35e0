#pragma once

#include <memory>

#include "pages/common/dialogpage.h"
#include "pages/common/servopage.h"
#include "pages/common/prompter.h"
#include "firmware/heximage.h"

class CServoSession;
class QLabel;
class QPushButton;

// Control ids of the UPGRADE page.
namespace up {
constexpr int IDC_PICTURE = 1041;
constexpr int IDC_PROGRESS = 1121;
constexpr int IDC_OPEN = 1122;
constexpr int IDC_WRITE = 1123;
} // namespace up

// The UPGRADE page: loads an Intel HEX firmware file into a word image,
// checking every record, and probes the servo with WRITE. The image is not
// transmitted; the progress bar stays empty. A line under the buttons names
// the file loaded, with its size and words; a probe that was answered is
// told through Note, for the main window's status bar.
class CUpgradeDlg : public CDialogPage, public CServoPage {
    Q_OBJECT
public:
    CUpgradeDlg(QWidget* parent, CServoSession* session);
    ~CUpgradeDlg() override;

    // The UPGRADE tab has been selected: the servo line goes to packets.
    void ActivatePage();

    // CServoPage: ActivatePage, whatever the reason; never fails.
    bool Activate(ActivationReason) override
    {
        ActivatePage();
        return true;
    }
    void Deactivate() override {}
    QString LineText() const override { return QStringLiteral("bus control"); }
    QWidget* Widget() override { return this; }

    void OnBnClickedOpen();
    void OnBnClickedWrite();

    CServoSession* m_session;
    std::unique_ptr<CHexImage> m_pImage;
    CFileDialogSetup m_pFileDlg;
    QPushButton* m_btnWrite = nullptr;
    // The file loaded: its name, size and words; empty until one loaded and
    // after an OPEN that failed.
    QLabel* m_fileInfo = nullptr;

    // What the file line says of a file of `bytes` bytes that gave `words`
    // words.
    static QString FileInfoText(const QString& fileName, qint64 bytes, int words);

signals:
    // A short note on what the page did, for the status bar.
    void Note(const QString& text);

private:
    void OnInitDialog();
};
