#include "pages/monitor/monitorwindow.h"

#include <algorithm>
#include <iterator>

#include <QApplication>
#include <QEvent>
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
#include <QHelpEvent>
#include <QToolTip>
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

    // Where the text of a cell goes, in the cell of `option`: the style's
    // text rectangle less two pixels either side.
    static QRect TextRoom(const QStyleOptionViewItem& option)
    {
        const QWidget* widget = option.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        return style->subElementRect(QStyle::SE_ItemViewItemText, &option, widget).adjusted(2, 0, -2, 0);
    }

    // The option of `index` as paint draws it: its text taken out.
    QStyleOptionViewItem PaintOption(const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text.clear();
        return opt;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QString text = index.data().toString();
        const QStyleOptionViewItem opt = PaintOption(option, index);
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget); // background, selection, focus

        // Several thousand cells are some hundred rows: the ones in view.
        if (m_cache.size() > MAX_CACHED)
            m_cache.clear();
        const QRect room = TextRoom(opt);
        const quint64 key = m_model.Sequence(index.row()) * CMonitorModel::COL_COUNT + quint64(index.column());
        auto it = m_cache.find(key);
        if (it == m_cache.end() || it->full != text || it->room != room.width()) {
            // A text wider than its column (the hex of a long packet) ends
            // in "…"; the cell's tooltip has all of it.
            const QFontMetrics metrics(opt.font);
            const QString shown = metrics.horizontalAdvance(text) > room.width()
                                      ? metrics.elidedText(text, Qt::ElideRight, room.width())
                                      : text;
            QStaticText laidOut(shown);
            laidOut.setTextFormat(Qt::PlainText);
            laidOut.prepare(QTransform(), opt.font);
            it = m_cache.insert(key, {text, room.width(), laidOut});
        }
        const QSizeF size = it->shown.size();
        const qreal x = (opt.displayAlignment & Qt::AlignRight) ? room.right() + 1 - size.width() : room.left();
        const qreal y = room.top() + (room.height() - size.height()) / 2;
        painter->save();
        painter->setClipRect(room);
        painter->setFont(opt.font);
        const bool selected = opt.state & QStyle::State_Selected;
        painter->setPen(opt.palette.color(QPalette::Normal, selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawStaticText(QPointF(x, y), it->shown);
        painter->restore();
    }

private:
    static constexpr int MAX_CACHED = 8192;
    struct Cell {
        QString full;    // the cell's text
        int room = 0;    // the width it was laid out for
        QStaticText shown; // the text, elided where it is wider than the room
    };
    const CMonitorModel& m_model;
    mutable QHash<quint64, Cell> m_cache;
};

// The table, with the option its cells are drawn with at hand; a cell cut
// short shows its whole text as its tooltip.
class CMonitorTable : public QTableView {
public:
    CMonitorTable(CMonitorWindow* window) : QTableView(window), m_window(window) {}

    bool viewportEvent(QEvent* event) override
    {
        if (event->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(event);
            const QString tip = m_window->CellToolTip(indexAt(help->pos()));
            if (tip.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), tip, viewport());
            return true;
        }
        return QTableView::viewportEvent(event);
    }

    QStyleOptionViewItem CellOption(const QModelIndex& index) const
    {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = visualRect(index);
        return option;
    }

private:
    CMonitorWindow* m_window;
};

// How many bytes of a packet its hex column holds before it is cut short:
// every request but the long configuration writes (a goal or a 2-byte
// setting is 9 bytes), and every reply (the status block's is 15).
constexpr int SENT_COLUMN_BYTES = 12;
constexpr int RECEIVED_COLUMN_BYTES = 16;

} // namespace

QRect CMonitorWindow::TextRoom(const QModelIndex& index) const
{
    const auto* table = static_cast<const CMonitorTable*>(m_view);
    const auto* delegate = static_cast<const CLaidOutTextDelegate*>(m_view->itemDelegate());
    return CLaidOutTextDelegate::TextRoom(delegate->PaintOption(table->CellOption(index), index));
}

QString CMonitorWindow::CellToolTip(const QModelIndex& index) const
{
    if (!index.isValid())
        return {};
    const QString text = index.data().toString();
    return m_view->fontMetrics().horizontalAdvance(text) > TextRoom(index).width() ? text : QString();
}

CMonitorWindow::CMonitorWindow(CExchangeLog& log, QWidget* parent) : QWidget(parent), m_model(log)
{
    setWindowTitle(QStringLiteral("Packet monitor"));

    m_view = new CMonitorTable(this);
    m_view->setModel(&m_model);
    m_view->setAccessibleName(QStringLiteral("Exchanges"));
    m_view->setItemDelegate(new CLaidOutTextDelegate(m_model, m_view));
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setWordWrap(false);
    // The delegate elides a text wider than its column once, as it lays it
    // out, not on every repaint.
    m_view->setTextElideMode(Qt::ElideNone);
    m_view->verticalHeader()->hide();
    // Rows of one height, and columns widened only by the texts of new
    // entries, keep 100,000 rows cheap.
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->horizontalHeader()->setStretchLastSection(true);
    ApplyFont();
    const int digit = m_view->fontMetrics().horizontalAdvance(QLatin1Char('0'));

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
        FitColumns();
        if (m_followEnd)
            m_view->scrollToBottom();
    });
    // Entries that came hidden (status polling) are measured when shown.
    connect(&m_model, &QAbstractItemModel::modelReset, this, &CMonitorWindow::FitColumns);

    // As wide as the columns of the rows it opens with, so that the words
    // and the outcome are in view (fitting it to the screen is the window
    // places' part), and at least 200 digits for the rows to come.
    int columns = 0;
    for (int c = 0; c < CMonitorModel::COL_COUNT; ++c)
        columns += m_view->columnWidth(c);
    const QMargins margins = layout->contentsMargins();
    const int frame = 2 * m_view->frameWidth() + m_view->verticalScrollBar()->sizeHint().width();
    resize(std::max(200 * digit, margins.left() + frame + columns + margins.right()),
           40 * m_view->verticalHeader()->defaultSectionSize());
    // The model came with what the log held: the latest in view.
    m_view->scrollToBottom();
}

void CMonitorWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange && m_view)
        ApplyFont();
}

void CMonitorWindow::ApplyFont()
{
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(font().pointSizeF());
    m_view->setFont(fixed);
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 4);
    m_measuredEnd = 0;
    std::fill(std::begin(m_textWidths), std::end(m_textWidths), 0);
    m_narrowAllowed = true; // a smaller font narrows the columns again
    FitColumns();
    m_narrowAllowed = false;
}

void CMonitorWindow::FitColumns()
{
    const QFontMetrics metrics = m_view->fontMetrics();
    const uint64_t end = m_model.EndSequence();
    for (uint64_t seq = std::max(m_measuredEnd, m_model.FirstSequence()); seq < end; ++seq) {
        const MonitorEntry& entry = m_model.EntryBySequence(seq);
        for (int c = 0; c < CMonitorModel::COL_COUNT; ++c)
            m_textWidths[c] = std::max(m_textWidths[c], metrics.horizontalAdvance(CMonitorModel::CellText(entry, c)));
    }
    m_measuredEnd = end;
    // The hex columns stop at so many bytes ("FF FF FE 05 ..."), so that a
    // long packet does not push the words and the outcome out of the window.
    const auto hexRoom = [&metrics](int bytes) {
        return metrics.horizontalAdvance(QString(3 * bytes - 1, QLatin1Char('0')));
    };

    // What a cell takes beyond its text (the style's margins, the two
    // pixels either side that the delegate keeps, the grid line), found on
    // a cell of the first row; with no row shown, only the headers count.
    QHeaderView* header = m_view->horizontalHeader();
    const bool anyRow = m_model.rowCount() > 0;
    for (int c = 0; c < CMonitorModel::COL_COUNT; ++c) {
        const int extra = anyRow ? header->sectionSize(c) - TextRoom(m_model.index(0, c)).width() : 0;
        const int text = c == CMonitorModel::COL_SENT       ? std::min(m_textWidths[c], hexRoom(SENT_COLUMN_BYTES))
                         : c == CMonitorModel::COL_RECEIVED ? std::min(m_textWidths[c], hexRoom(RECEIVED_COLUMN_BYTES))
                                                            : m_textWidths[c];
        const int width = std::max(header->sectionSizeHint(c), anyRow ? text + extra : 0);
        if (width > header->sectionSize(c) || (m_narrowAllowed && width != header->sectionSize(c)))
            m_view->setColumnWidth(c, width);
    }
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
