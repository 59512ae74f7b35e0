/*
 * Shows each setting side by side as the page, the servo, a chosen file or journal entry, and the
 * defaults have it, and marks the cells that differ. The source box decides the third column:
 * TakeSource turns the chosen item into m_other with a flag for each byte it knows, and Refresh
 * then compares the four sources and rewrites the table's cells. Whoever changes the choice must
 * call them in that order. ReloadEntries rebuilds the box and keeps the choice, and OnLoadIntoPage
 * puts the known bytes of the third column on the page.
 */
#include "pages/history/comparewindow.h"

#include <algorithm>

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include "history/configjournal.h"
#include "history/historydb.h"
#include "pages/common/prompter.h"
#include "pages/history/historytexts.h"
#include "pages/program/servopg.h"

namespace {

// What a source box item stands for.
enum SourceKind { SOURCE_NONE, SOURCE_FILE, SOURCE_ENTRY };
// Must stay Qt::UserRole, since that is the role under which addItem stores the data passed with
// an item's text.
constexpr int KIND_ROLE = Qt::UserRole;
// Set on entry items only; for the others it reads as an empty string.
constexpr int ID_ROLE = Qt::UserRole + 1;

const QString NO_SOURCE = QStringLiteral("File / entry");

const QColor DIFFERS_BACKGROUND(255, 214, 120);

QTableWidgetItem* Cell(const QString& text = QString())
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

SettingSource DefaultsSource()
{
    // What RESET puts on the page: the defaults as the page shows them.
    RegisterImage image{};
    LoadConfigDefaults(image.data());
    ApplyShowAll(image, DEFAULT_PA);
    return SettingSource::Whole(image);
}

// Only the configuration area counts, so images that differ in other registers are the same here.
bool SameConfig(const RegisterImage& a, const RegisterImage& b)
{
    return std::equal(a.begin() + CONFIG_AREA_START, a.begin() + CONFIG_AREA_START + CONFIG_AREA_SIZE,
                      b.begin() + CONFIG_AREA_START);
}

} // namespace

CCompareWindow::CCompareWindow(CHistoryDb& store, CConfigJournal& journal, ServoPG& page, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_journal(journal)
    , m_page(page)
{
    setWindowTitle(QStringLiteral("Compare"));

    m_table = new QTableWidget(int(SETTING_COUNT), COL_COUNT, this);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Setting"), QStringLiteral("Unit"), QStringLiteral("Page"),
                                        QStringLiteral("Servo"), NO_SOURCE, QStringLiteral("Defaults")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    for (const SettingInfo& s : SettingCatalog()) {
        const int row = RowOf(s.id);
        QTableWidgetItem* title = Cell(QString::fromStdString(SettingTitle(s)));
        title->setToolTip(QStringLiteral("%1: %2").arg(QString::fromLatin1(s.key), QString::fromStdString(RangeText(s))));
        m_table->setItem(row, COL_SETTING, title);
        m_table->setItem(row, COL_UNIT, Cell(QString::fromStdString(UnitText(s))));
        // The value cells are made once, empty; Refresh relies on each one being there and only
        // changes its text and look.
        for (int c = COL_PAGE; c < COL_COUNT; ++c) {
            QTableWidgetItem* cell = Cell();
            cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_table->setItem(row, c, cell);
        }
    }
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // Wide enough for an end point with its counts and degrees.
    const int widths[COL_COUNT] = {20, 24, 26, 26, 26, 26};
    // Widths are counted in digits of the window's font: 20 + 24 + 4 x 26 make 148, and the window
    // is opened 152 digits wide to hold them.
    for (int c = 0; c < COL_COUNT; ++c)
        m_table->setColumnWidth(c, widths[c] * digit);
    m_table->horizontalHeader()->setStretchLastSection(true);

    m_source = new QComboBox(this);
    m_source->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_source->addItem(QStringLiteral("(none)"), SOURCE_NONE);
    m_file = new QPushButton(QStringLiteral("File\u2026"), this);
    m_load = new QPushButton(QStringLiteral("Load into page"), this);
    m_load->setToolTip(QStringLiteral("Puts the file or entry on the PROGRAM page, as OPEN puts a file there.\n"
                                      "Nothing is written to the servo until you write it."));
    m_note = new QLabel(this);
    m_note->setWordWrap(true);
    m_note->setTextFormat(Qt::PlainText);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Third column:"), this));
    controls->addWidget(m_source, 1);
    controls->addWidget(m_file);
    controls->addWidget(m_load);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_note);

    // The signal activated comes from the user's choice only, so code that sets the index has to
    // call TakeSource and Refresh itself.
    connect(m_source, &QComboBox::activated, this, &CCompareWindow::OnSourceChosen);
    connect(m_file, &QPushButton::clicked, this, &CCompareWindow::OnChooseFile);
    connect(m_load, &QPushButton::clicked, this, &CCompareWindow::OnLoadIntoPage);
    connect(&journal, &CConfigJournal::KnowledgeChanged, this, &CCompareWindow::Refresh);
    connect(&journal, &CConfigJournal::EntryAdded, this, &CCompareWindow::ReloadEntries);
    // The page tells of each change of what it shows; while hidden, the
    // window catches up when shown.
    connect(&m_page, &ServoPG::ConfigShown, this, [this] {
        if (isVisible())
            WatchPage();
    });

    const int rowHeight = m_table->verticalHeader()->defaultSectionSize();
    resize(152 * digit, (int(SETTING_COUNT) + 6) * rowHeight);
    // The box is filled first, then its choice is read, then the table drawn. At this point
    // "(none)" is chosen, so TakeSource turns the load button off.
    ReloadEntries();
    TakeSource();
    Refresh();
}

// Catches up on page changes that were passed over while the window was hidden.
void CCompareWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    ReloadEntries();
    Refresh();
    // The keyboard starts at the entry to compare, not in the table.
    m_source->setFocus(Qt::OtherFocusReason);
}

// The page's signal may come without a change in the configuration bytes; the table is drawn again
// only if they differ from those last compared.
void CCompareWindow::WatchPage()
{
    if (!SameConfig(m_page.m_config, m_shownPage))
        Refresh();
}

// Rebuilds the box and finds the earlier choice again by its kind and id, as its index may have
// moved. Both are read first, before the items go.
void CCompareWindow::ReloadEntries()
{
    const int kind = m_source->currentData(KIND_ROLE).toInt();
    const QString id = m_source->currentData(ID_ROLE).toString();

    const QSignalBlocker blocker(m_source);
    // Item 0, "(none)", stays.
    while (m_source->count() > 1)
        m_source->removeItem(m_source->count() - 1);
    if (!m_filePath.isEmpty())
        m_source->addItem(QStringLiteral("File: %1").arg(QFileInfo(m_filePath).fileName()), SOURCE_FILE);
    // The newest entries only: a box of every entry of a long history would
    // take seconds to fill, on every new entry.
    bool chosenListed = false;
    for (const HistorySummary& entry : m_store.List(HistoryFilter(), LISTED_ENTRIES).entries) {
        m_source->addItem(HistoryEntryTitle(entry.time, entry.kind, entry.source), SOURCE_ENTRY);
        m_source->setItemData(m_source->count() - 1, entry.id, ID_ROLE);
        chosenListed = chosenListed || entry.id == id;
    }
    // A chosen entry older than the listed ones is loaded by its id and added at the end, so that
    // new entries do not push the user's choice out of the box.
    if (kind == SOURCE_ENTRY && !chosenListed) {
        const HistoryValue<HistoryEntry> chosen = m_store.LoadEntry(id);
        if (chosen) {
            m_source->addItem(HistoryEntryTitle(chosen.value.time, chosen.value.kind, chosen.value.source),
                              SOURCE_ENTRY);
            m_source->setItemData(m_source->count() - 1, chosen.value.id, ID_ROLE);
        }
    }

    // Index 0 is the answer when nothing matches. A file item matches by its kind, the ids being
    // empty on both sides.
    int index = 0;
    for (int i = 1; i < m_source->count() && index == 0; ++i) {
        if (m_source->itemData(i, KIND_ROLE).toInt() == kind && m_source->itemData(i, ID_ROLE).toString() == id)
            index = i;
    }
    m_source->setCurrentIndex(index);
    // Only a lost entry needs the table drawn anew. A choice found again keeps the data already in
    // m_other.
    if (kind == SOURCE_ENTRY && index == 0) {
        // The entry shown was removed.
        TakeSource();
        Refresh();
    }
}

void CCompareWindow::OnChooseFile()
{
    QFile file;
    // When no file is opened, the earlier file, its bytes and the present choice all stay.
    if (!OpenChosenFile(this, CFileDialogSetup{QStringLiteral("Servo Files (*.dat)"), QStringLiteral("dat")}, file))
        return;
    // As OPEN reads it: up to 50 bytes from the start.
    m_fileBytes = file.read(CONFIG_AREA_SIZE);
    // Name and bytes are kept, so choosing the file item again later shows what was read now,
    // without going back to the disk.
    m_filePath = file.fileName();
    file.close();

    ReloadEntries();
    {
        const QSignalBlocker blocker(m_source);
        // The reload above kept the earlier choice; the new file is chosen here, with TakeSource
        // and Refresh to follow.
        m_source->setCurrentIndex(m_source->findData(SOURCE_FILE, KIND_ROLE));
    }
    TakeSource();
    Refresh();
}

void CCompareWindow::OnSourceChosen(int)
{
    TakeSource();
    Refresh();
}

// Sets up the third column from the box's current item. It starts from no source, so an empty file
// or an entry that fails to load leaves the column blank, its heading neutral and the load button
// off.
void CCompareWindow::TakeSource()
{
    m_hasOther = false;
    m_other = SettingSource{};
    m_otherName.clear();
    m_note->clear();

    switch (m_source->currentData(KIND_ROLE).toInt()) {
    case SOURCE_FILE: {
        const QString name = QFileInfo(m_filePath).fileName();
        const int count = static_cast<int>(m_fileBytes.size());
        // The read in OnChooseFile took at most CONFIG_AREA_SIZE bytes, so the copy stays within
        // the area.
        std::copy(m_fileBytes.cbegin(), m_fileBytes.cend(), m_other.image.begin() + CONFIG_AREA_START);
        // A file of 30 bytes makes flags 0 to 29 true; the rest stay false, and the comparison and
        // the loading both go by these flags.
        std::fill_n(m_other.known.begin(), count, true);
        m_hasOther = count > 0;
        m_otherName = name;
        if (count == 0) {
            m_note->setText(QStringLiteral("%1 is empty.").arg(name));
        } else if (count < CONFIG_AREA_SIZE) {
            m_note->setText(QStringLiteral("%1 holds %2 of the %3 bytes of a parameter file: settings beyond them show "
                                           "\"?\", and Load into page leaves them as the page has them, as OPEN does.")
                                .arg(name)
                                .arg(count)
                                .arg(CONFIG_AREA_SIZE));
        }
        break;
    }
    case SOURCE_ENTRY: {
        const HistoryValue<HistoryEntry> loaded = m_store.LoadEntry(m_source->currentData(ID_ROLE).toString());
        if (!loaded) {
            m_note->setText(loaded.error);
            break;
        }
        const HistoryEntry& entry = loaded.value;
        // An entry holds a full image, so all its bytes count as known, unlike those of a short
        // file.
        m_other = SettingSource::Whole(RegisterImageOf(entry.image));
        m_hasOther = true;
        m_otherName = HistoryTimeText(entry.time);
        break;
    }
    default: break;
    }
    // An empty note gives its space back to the table.
    m_note->setVisible(!m_note->text().isEmpty());
    m_table->horizontalHeaderItem(COL_OTHER)->setText(m_hasOther ? m_otherName : NO_SOURCE);
    m_load->setEnabled(m_hasOther);
}

// Compares anew from the page and the journal as they are now, but takes the third column from
// m_other without reading the box. The page's image is noted first, as WatchPage measures later
// changes against it.
void CCompareWindow::Refresh()
{
    m_shownPage = m_page.m_config;

    SettingSource servo;
    const HistoryImage& known = m_journal.KnownImage();
    std::copy(known.begin(), known.end(), servo.image.begin() + CONFIG_AREA_START);
    // The journal may not know every byte of the servo; the flags carry that into the comparison.
    for (uint8_t a = 0; a < CONFIG_AREA_SIZE; ++a)
        servo.known[a] = m_journal.Known(a);

    // Built on the first call and kept for the later ones.
    static const SettingSource defaults = DefaultsSource();
    const std::vector<CompareRow> rows =
        CompareSettings({SettingSource::Whole(m_page.m_config), servo, m_other, defaults}, 0);
    // The order must be that of the sources passed above, because cell i of a row goes to
    // columns[i]. Cell 0 is the page's, which the tooltip quotes.
    const int columns[] = {COL_PAGE, COL_SERVO, COL_OTHER, COL_DEFAULTS};

    for (const CompareRow& row : rows) {
        const int r = RowOf(row.setting->id);
        for (size_t i = 0; i < row.cells.size(); ++i) {
            const CompareCell& cell = row.cells[i];
            QTableWidgetItem* item = m_table->item(r, columns[i]);
            // Without a third source the column is left blank instead of showing each setting as
            // unknown.
            const bool absent = columns[i] == COL_OTHER && !m_hasOther;
            item->setText(absent ? QString() : QString::fromStdString(cell.text));
            QFont font = item->font();
            font.setBold(cell.differs);
            item->setFont(font);
            // The cells are used again, so an empty brush has to take away the colour of an
            // earlier difference, just as the font and tooltip are reset.
            item->setBackground(cell.differs ? QBrush(DIFFERS_BACKGROUND) : QBrush());
            item->setToolTip(cell.differs ? QStringLiteral("The page has %1.").arg(QString::fromStdString(row.cells[0].text))
                                          : QString());
        }
    }
}

void CCompareWindow::OnLoadIntoPage()
{
    if (!m_hasOther)
        return;
    // Bytes the source does not have stay as the page has them, as OPEN
    // leaves them for a short file.
    RegisterImage image = m_page.m_config;
    // Starting from the page's own image, only known bytes are replaced: a file of 30 bytes
    // changes the first 30 of the area and leaves the others.
    for (uint8_t a = 0; a < CONFIG_AREA_SIZE; ++a) {
        if (m_other.known[a])
            image[CONFIG_AREA_START + a] = m_other.image[CONFIG_AREA_START + a];
    }
    // LoadImage is given the start of the configuration area, not of the whole image.
    m_page.LoadImage(image.data() + CONFIG_AREA_START);
    Refresh();
    emit Note(QStringLiteral("%1 is on the PROGRAM page; nothing was written to the servo.")
                  .arg(m_source->currentData(KIND_ROLE).toInt() == SOURCE_FILE
                           ? QStringLiteral("The file \"%1\"").arg(QFileInfo(m_filePath).fileName())
                           : QStringLiteral("The entry of %1").arg(m_otherName)));
}

// Chooses an entry by its id from code, listed or not. If it cannot be loaded, the error goes to
// the note and the earlier choice and its column stay as they were.
void CCompareWindow::ChooseEntry(const QString& id)
{
    int index = -1;
    // The search starts at 1 to pass over "(none)" and checks the kind too, since a file item also
    // answers to an empty id.
    for (int i = 1; i < m_source->count() && index < 0; ++i)
        if (m_source->itemData(i, KIND_ROLE).toInt() == SOURCE_ENTRY && m_source->itemData(i, ID_ROLE).toString() == id)
            index = i;
    if (index < 0) {
        const HistoryValue<HistoryEntry> chosen = m_store.LoadEntry(id);
        if (!chosen) {
            m_note->setText(chosen.error);
            m_note->show();
            return;
        }
        const QSignalBlocker blocker(m_source);
        // An entry outside the newest ones gets an item of its own at the end; ReloadEntries adds
        // it again as long as it is the one chosen.
        m_source->addItem(HistoryEntryTitle(chosen.value.time, chosen.value.kind, chosen.value.source), SOURCE_ENTRY);
        m_source->setItemData(m_source->count() - 1, chosen.value.id, ID_ROLE);
        index = m_source->count() - 1;
    }
    {
        const QSignalBlocker blocker(m_source);
        m_source->setCurrentIndex(index);
    }
    TakeSource();
    Refresh();
}
