#include "app/quelmarapp.h"

#include <QCoreApplication>
#include <QThread>

#include "app/quelmardlg.h"
#include "app/servomain.h"
#include "link/servousb.h"

namespace {
int g_quitRequests = 0;
} // namespace

CQuelmarApp::CQuelmarApp(CHidBackend& backend, const CServoMain::Options& options)
    : m_backend(backend)
    , m_options(options)
{
}

CQuelmarApp::~CQuelmarApp()
{
    // The chooser holds plain pointers into the main window; it goes first.
    m_pChooser.reset();
    m_pMain.reset();
}

bool CQuelmarApp::InitInstance()
{
    m_pMain = std::make_unique<CServoMain>();
    m_pMain->m_pServo = std::make_unique<CServoUsb>(m_pMain.get(), m_backend);
    m_pMain->SetOptions(m_options);
    m_pMain->Create();

    m_pChooser = std::make_unique<CQuelmarDlg>(m_pMain->m_pServo.get(), m_pMain.get());
    // Exit in the chooser and closing the main window end the program.
    QObject::connect(m_pMain.get(), &CServoMain::QuitRequested, &CQuelmarApp::PostQuit);
    QObject::connect(m_pChooser.get(), &CQuelmarDlg::QuitRequested, &CQuelmarApp::PostQuit);
    m_pChooser->show();
    return true;
}

void CQuelmarApp::PostQuit()
{
    ++g_quitRequests;
    // exit() makes the running event loop return once the current event is
    // handled; without a running loop (tests) there is nothing to end.
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(0);
}

int CQuelmarApp::QuitRequests()
{
    return g_quitRequests;
}
