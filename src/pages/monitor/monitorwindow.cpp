#include "pages/monitor/monitorwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QHash>
#include <QPainter>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include "pages/common/prompter.h"

namespace {

// Draws each cell's text from a laid-out copy kept while the row is about:
// the rows stay put while new ones come in below, so a repaint lays out only
// the new rows' texts instead of every visible one.
class CLaidOutTextDelegate : public QStyledItemDelegate {
public:
    CLaidOutTextDelegate(const CMonitorModel& model, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_model(model)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        opt.text.clear();
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget); // background, selection, focus

        // Several thousand cells are some hundred rows: the ones in view.
        if (m_cache.size() > MAX_CACHED)
            m_cache.clear();
        const quint64 key = m_model.Sequence(index.row()) * CMonitorModel::COL_COUNT + quint64(index.column());
        auto it = m_cache.find(key);
        if (it == m_cache.end() || it->text() != text) {
            QStaticText laidOut(text);
            laidOut.setTextFormat(Qt::PlainText);
            laidOut.prepare(QTransform(), opt.font);
            it = m_cache.insert(key, laidOut);
        }
        const QRect room = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).adjusted(2, 0, -2, 0);
        const QSizeF size = it->size();
        const qreal x = (opt.displayAlignment & Qt::AlignRight) ? room.right() + 1 - size.width() : room.left();
        const qreal y = room.top() + (room.height() - size.height()) / 2;
        painter->save();
        painter->setClipRect(room);
        painter->setFont(opt.font);
        const bool selected = opt.state & QStyle::State_Selected;
        painter->setPen(opt.palette.color(QPalette::Normal, selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawStaticText(QPointF(x, y), *it);
        painter->restore();
    }

private:
    static constexpr int MAX_CACHED = 8192;
    const CMonitorModel& m_model;
    mutable QHash<quint64, QStaticText> m_cache;
};

} // namespace

CMonitorWindow::CMonitorWindow(CExchangeLog& log, QWidget* parent) : QWidget(parent), m_model(log)
{
    setWindowTitle(QStringLiteral("Packet monitor"));

    m_view = new QTableView(this);
    m_view->setModel(&m_model);
    m_view->setItemDelegate(new CLaidOutTextDelegate(m_model, m_view));
    m_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setWordWrap(false);
    // Cells are not elided: that would lay every text out once more on each
    // repaint. A column too narrow cuts its text off.
    m_view->setTextElideMode(Qt::ElideNone);
    m_view->verticalHeader()->hide();
    // Rows of one height and columns sized once keep 100,000 rows cheap.
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 4);
    const int digit = m_view->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const int widths[CMonitorModel::COL_COUNT] = {11, 6, 30, 44, 30, 30, 15, 12};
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
    m_note = new QLabel(QString::fromStdString(m_model.OpeningNote()), this);
    m_note->setWordWrap(true);
    m_note->setVisible(!m_note->text().isEmpty());

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(m_note);
    layout->addWidget(m_view, 1);

    connect(m_hidePolling, &QCheckBox::toggled, this, [this](bool hide) {
        m_model.SetHidePolling(hide);
        m_view->scrollToBottom();
    });
    connect(m_pause, &QPushButton::toggled, this, [this](bool paused) { m_model.SetPaused(paused); });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        m_model.Clear();
        m_note->hide(); // the rows it spoke of are gone
    });
    connect(m_save, &QPushButton::clicked, this, &CMonitorWindow::OnSave);

    connect(&m_model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        const QScrollBar* bar = m_view->verticalScrollBar();
        m_followEnd = bar->value() == bar->maximum();
    });
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, [this] {
        if (m_followEnd)
            m_view->scrollToBottom();
    });

    resize(200 * digit, 40 * m_view->verticalHeader()->defaultSectionSize());
    // The model came with what the log held: the latest in view.
    m_view->scrollToBottom();
}

void CMonitorWindow::OnSave()
{
    const QString path = Prompter().SaveFileName(this, {QStringLiteral("Text files (*.txt)"), QStringLiteral("txt")});
    if (path.isEmpty())
        return;
    const SaveResult saved = m_model.SaveText(path);
    if (!saved.ok())
        ShowMessage(this, CannotSaveText(path, saved));
}
