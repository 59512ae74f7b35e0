#include "pages/upgrade/upgradedlg.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "link/servosession.h"

using namespace up;

namespace {
// The probe waits this long for the servo's answer.
constexpr int kProbeTimeoutMs = 5000;

// The page's template; the file's name and size go to the last label.
const ControlTable& Controls()
{
    using K = ControlKind;
    static const ControlTable table = {
        Row(IDC_PICTURE, K::Picture, ":/res/bitmap137.ppm", {238, 7, 147, 133}),
        Row(IDC_PROGRESS, K::ProgressBar, "", {11, 210, 246, 14},
            "Progress of a firmware transfer. It stays empty: this page does not send the image.",
            "Firmware transfer progress"),
        Row(IDC_OPEN, K::Button, "OPEN", {180, 246, 32, 17},
            "Opens a firmware file (*.hex) and checks every record of it into a word image."),
        Row(IDC_WRITE, K::Button, "WRITE", {224, 246, 32, 17},
            "Sends one probe request to the servo and reports whether it answered. "
            "It does not transfer the image: nothing is flashed."),
        Row(0, K::Label, "", {11, 268, 363, 10}),
    };
    return table;
}
} // namespace

CUpgradeDlg::CUpgradeDlg(QWidget* parent, CServoSession* session)
    : CDialogPage(parent, 385, 287)
    , m_session(session)
    , m_pImage(std::make_unique<CHexImage>())
    , m_pFileDlg{QStringLiteral("Hex Files (*.hex)"), QStringLiteral("hex")}
{
    BuildTemplate(Controls());
    m_btnWrite = Ctl<QPushButton>(IDC_WRITE);
    m_fileInfo = qobject_cast<QLabel*>(TemplateItems().back().control);
    m_fileInfo->setObjectName(QStringLiteral("fileInfo"));
    // The page checks a firmware file; it does not flash one.
    setToolTip(QStringLiteral("Checks a firmware file in the Intel HEX format. The image is not sent to the servo."));

    connect(Ctl<QPushButton>(IDC_OPEN), &QPushButton::clicked, this, &CUpgradeDlg::OnBnClickedOpen);
    connect(m_btnWrite, &QPushButton::clicked, this, &CUpgradeDlg::OnBnClickedWrite);
    OnInitDialog();
}

CUpgradeDlg::~CUpgradeDlg() = default;

void CUpgradeDlg::OnInitDialog()
{
    m_btnWrite->setEnabled(false);
}

void CUpgradeDlg::ActivatePage()
{
    m_session->EnterPacketMode(false);
}

// Reads the file line by line into the image. A line ends at LF or CR LF;
// the last line needs no line end. The file is only read, so a read-only
// firmware file loads too. WRITE is enabled only once every line has been
// accepted; a rejected line, a file too large for the image or a read error
// leave it as it was.
void CUpgradeDlg::OnBnClickedOpen()
{
    QFile file;
    if (!OpenChosenFile(this, m_pFileDlg, file)) {
        // A file that could not be opened is no longer the one shown; a
        // cancel leaves everything as it was.
        if (!file.fileName().isEmpty())
            m_fileInfo->clear();
        return;
    }

    m_fileInfo->clear();
    m_pImage->Reset();
    for (;;) {
        // Each line keeps its line end, so only the end of the file, or a
        // read error, gives an empty result.
        QByteArray line = file.readLine();
        if (line.isEmpty())
            break;
        if (line.endsWith('\n')) {
            line.chop(1);
            if (line.endsWith('\r'))
                line.chop(1);
        }
        if (m_pImage->AddRecord(line.constData(), static_cast<int>(line.size())) != HexLine::Accepted) {
            ShowMessage(this, m_pImage->Overflowed()
                                  ? QStringLiteral("hex file too large: more than %1 words of data").arg(HEX_IMAGE_WORDS)
                                  : QStringLiteral("hex file fromat error"));
            return;
        }
    }
    if (file.error() != QFileDevice::NoError) {
        ShowMessage(this, QStringLiteral("Cannot read file"));
        return;
    }
    const qint64 bytes = file.size();
    file.close();
    m_fileInfo->setText(FileInfoText(QFileInfo(file.fileName()).fileName(), bytes, m_pImage->m_nCount));
    m_fileInfo->setToolTip(QFileInfo(file.fileName()).absoluteFilePath());
    m_btnWrite->setEnabled(true);
}

QString CUpgradeDlg::FileInfoText(const QString& fileName, qint64 bytes, int words)
{
    return QStringLiteral("%1: %2 %3, %4 %5 of data, checked; not sent to the servo")
        .arg(fileName)
        .arg(bytes)
        .arg(bytes == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"))
        .arg(words)
        .arg(words == 1 ? QStringLiteral("word") : QStringLiteral("words"));
}

void CUpgradeDlg::OnBnClickedWrite()
{
    uint8_t reply = 0;
    if (!m_session->ReadRegisters(0x00, 1, &reply, kProbeTimeoutMs).Ok()) {
        ShowMessage(this, QStringLiteral("upgrade error"));
        return;
    }
    emit Note(QStringLiteral("The servo answered the probe; nothing was flashed."));
}
