#include "app/windowplaces.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>

namespace {

const QString kGeometry = QStringLiteral("/geometry");
const QString kMaximized = QStringLiteral("/maximized");

// The origin on one axis of a length `size` wanted at `start`, inside
// [first, first + room): moved in where it sticks out, at `first` where it
// is longer than the room.
int FitAxis(int start, int size, int first, int room)
{
    if (size >= room)
        return first;
    return std::clamp(start, first, first + room - size);
}

// The logical pixels [start, start + length) of an area whose native pixels
// were rounded to them at `ratio` (a scale of 1.5 makes 1000 pixels 667):
// the part whose own native pixels, rounded as Qt rounds a window's, stay
// inside the native area however that rounding went. First and length.
std::pair<int, int> InsideNative(int start, int length, qreal ratio)
{
    const auto native = [ratio](int logical) { return qRound(logical * ratio); };
    // The native edges that round to these logical ones: at most this far
    // out, at least this far in.
    const int firstIn = static_cast<int>(std::ceil((start + 0.5) * ratio)) - 1;
    const int endIn = static_cast<int>(std::ceil((start - 0.5) * ratio))
                      + static_cast<int>(std::ceil((length - 0.5) * ratio));
    int first = start;
    while (native(first) < firstIn && first < start + length)
        ++first;
    int room = start + length - first;
    while (room > 0 && native(first) + native(room) > endIn)
        --room;
    return {first, room};
}

} // namespace

CWindowPlaces::CWindowPlaces(const QString& file)
    : m_settings(std::make_unique<QSettings>(file, QSettings::IniFormat))
{
}

CWindowPlaces::~CWindowPlaces()
{
    Save();
}

QString CWindowPlaces::DefaultFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/quelmar/windows.conf");
}

QRect CWindowPlaces::FitInside(const QRect& wanted, const QSize& minimum, const QRect& available)
{
    const QSize size = wanted.size().boundedTo(available.size()).expandedTo(minimum);
    return QRect(FitAxis(wanted.x(), size.width(), available.x(), available.width()),
                 FitAxis(wanted.y(), size.height(), available.y(), available.height()), size.width(),
                 size.height());
}

QRect CWindowPlaces::AvailableArea(const QScreen* screen)
{
    const QRect available = screen->availableGeometry();
    const qreal ratio = screen->devicePixelRatio();
    if (ratio == std::floor(ratio))
        return available; // whole native pixels per logical one: nothing was rounded
    const auto [x, width] = InsideNative(available.x(), available.width(), ratio);
    const auto [y, height] = InsideNative(available.y(), available.height(), ratio);
    return QRect(x, y, width, height);
}

QRect CWindowPlaces::AvailableArea(const QWidget* window)
{
    const QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    return AvailableArea(screen, window);
}

QRect CWindowPlaces::AvailableArea(const QScreen* screen, const QWidget* window)
{
    QRect available = AvailableArea(screen);
    if (const QWindow* handle = window->windowHandle())
        available = available.marginsRemoved(handle->frameMargins());
    return available;
}

QString CWindowPlaces::KeyOf(const QWidget* window)
{
    return window->objectName().isEmpty() ? QString::fromLatin1(window->metaObject()->className())
                                          : window->objectName();
}

bool CWindowPlaces::IsKept(const QWidget* widget)
{
    if (!widget->isWindow() || widget->windowType() != Qt::Window || qobject_cast<const QDialog*>(widget))
        return false;
    // Qt's own windows without a name of ours are not the program's.
    return !widget->objectName().isEmpty() || widget->metaObject()->className()[0] != 'Q';
}

bool CWindowPlaces::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (!watched->isWidgetType()
        || (type != QEvent::Show && type != QEvent::Hide && type != QEvent::Move && type != QEvent::Resize
            && type != QEvent::WindowStateChange))
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!IsKept(widget))
        return false;
    const QString key = KeyOf(widget);
    const auto seen = m_windows.find(key);
    const bool placed = seen != m_windows.end() && seen->second == widget;
    if (type == QEvent::Show) {
        if (!placed) {
            m_windows[key] = widget;
            Restore(widget);
        }
    } else if (placed && type == QEvent::Hide) {
        // Closed (or minimised): where it was is kept at once.
        Remember(widget);
        Write();
    } else if (placed && widget->isVisible()) {
        Remember(widget);
    }
    return false;
}

void CWindowPlaces::Restore(QWidget* window)
{
    const QString key = KeyOf(window);
    const QRect kept = m_settings->value(key + kGeometry).toRect();
    QScreen* screen = nullptr;
    QRect wanted;
    if (kept.isValid()) {
        wanted = kept;
        // The screen it was on; the primary one when that is gone.
        screen = QGuiApplication::screenAt(kept.center());
    } else {
        const QWidget* active = QApplication::activeWindow();
        screen = active ? active->screen() : window->screen();
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = AvailableArea(screen, window);
    if (!kept.isValid()) {
        wanted = QRect(QPoint(), window->size());
        wanted.moveCenter(available.center());
    }
    QSize minimum = window->minimumSize();
    if (window->layout())
        minimum = minimum.expandedTo(window->minimumSizeHint());
    window->setGeometry(FitInside(wanted, minimum, available));
    if (kept.isValid() && m_settings->value(key + kMaximized).toBool())
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

void CWindowPlaces::Remember(QWidget* window)
{
    Place place;
    place.maximized = window->isMaximized();
    place.normal = window->normalGeometry();
    if (!place.normal.isValid())
        place.normal = window->geometry();
    m_places[KeyOf(window)] = place;
}

bool CWindowPlaces::Save()
{
    for (const auto& [key, window] : m_windows) {
        if (window && window->isVisible())
            Remember(window);
    }
    return Write();
}

bool CWindowPlaces::Write()
{
    if (m_places.empty())
        return true;
    const QString file = m_settings->fileName();
    QString failure;
    // A link in its place is not written through.
    if (QFileInfo(file).isSymLink()) {
        failure = QStringLiteral("The window places were not kept: %1 is a symbolic link.")
                      .arg(QDir::toNativeSeparators(file));
    } else {
        for (const auto& [key, place] : m_places) {
            m_settings->setValue(key + kGeometry, place.normal);
            m_settings->setValue(key + kMaximized, place.maximized);
        }
        m_settings->sync();
        if (m_settings->status() != QSettings::NoError)
            failure = QStringLiteral("The window places could not be kept in %1.").arg(QDir::toNativeSeparators(file));
    }
    if (failure.isEmpty()) {
        m_places.clear();
        m_lastFailure.clear();
        return true;
    }
    if (failure != m_lastFailure && m_onFailure)
        m_onFailure(failure);
    m_lastFailure = failure;
    return false;
}
