#include "pages/monitor/monitorwindow.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include "pages/common/prompter.h"

CMonitorWindow::CMonitorWindow(CExchangeLog& log, QWidget* parent) : QWidget(parent), m_model(log)
{
    setWindowTitle(QStringLiteral("Packet monitor"));

    m_view = new QTableView(this);
    m_view->setModel(&m_model);
    m_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setWordWrap(false);
    m_view->verticalHeader()->hide();
    // Rows of one height and columns sized once keep 100,000 rows cheap.
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 4);
    const int digit = m_view->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const int widths[CMonitorModel::COL_COUNT] = {11, 6, 30, 36, 30, 30, 10, 12};
    for (int c = 0; c < CMonitorModel::COL_COUNT; ++c)
        m_view->setColumnWidth(c, (widths[c] + 2) * digit);
    m_view->horizontalHeader()->setStretchLastSection(true);

    m_hidePolling = new QCheckBox(QStringLiteral("Hide status polling"), this);
    m_pause = new QPushButton(QStringLiteral("Pause"), this);
    m_pause->setCheckable(true);
    m_clear = new QPushButton(QStringLiteral("Clear"), this);
    m_save = new QPushButton(QStringLiteral("Save\u2026"), this);

    auto* controls = new QHBoxLayout;
    controls->addWidget(m_hidePolling);
    controls->addStretch(1);
    controls->addWidget(m_pause);
    controls->addWidget(m_clear);
    controls->addWidget(m_save);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(m_view, 1);

    connect(m_hidePolling, &QCheckBox::toggled, this, [this](bool hide) {
        m_model.SetHidePolling(hide);
        m_view->scrollToBottom();
    });
    connect(m_pause, &QPushButton::toggled, this, [this](bool paused) { m_model.SetPaused(paused); });
    connect(m_clear, &QPushButton::clicked, this, [this] { m_model.Clear(); });
    connect(m_save, &QPushButton::clicked, this, &CMonitorWindow::OnSave);

    connect(&m_model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        const QScrollBar* bar = m_view->verticalScrollBar();
        m_followEnd = bar->value() == bar->maximum();
    });
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, [this] {
        if (m_followEnd)
            m_view->scrollToBottom();
    });

    resize(180 * digit, 40 * m_view->verticalHeader()->defaultSectionSize());
}

void CMonitorWindow::OnSave()
{
    const QString path = Prompter().SaveFileName(this, {QStringLiteral("Text files (*.txt)"), QStringLiteral("txt")});
    if (path.isEmpty())
        return;
    if (!m_model.SaveText(path))
        ShowMessage(this, QStringLiteral("Cannot save file"));
}
