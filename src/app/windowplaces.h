#pragma once

#include <functional>
#include <map>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

class QScreen;
class QSettings;
class QWidget;

// Where the program's windows open. Each window of the program (the chooser,
// the main window, the packet monitor, History, Compare, the guide; dialogs
// and message boxes are placed by Qt over their parents) opens where it was
// when it was last closed: its size, its position and whether it was
// maximised, kept in a settings file. A window without a kept place opens at
// its own size in the middle of the screen. Either way it opens inside the
// screen's available area: made smaller where it may be, moved where it
// must.
//
// Watches the application's events: install it with
// qApp->installEventFilter(). A window is known by its object name, or its
// class name where it has none.
class CWindowPlaces : public QObject {
public:
    // Keeps the places in the INI file `file` (created when first needed).
    explicit CWindowPlaces(const QString& file);
    // Keeps the places of the windows still open.
    ~CWindowPlaces() override;

    // The user's file: quelmar/windows.conf in the configuration folder
    // ($XDG_CONFIG_HOME, usually ~/.config).
    static QString DefaultFile();

    // `wanted` moved, and made smaller down to `minimum`, so that it lies
    // inside `available`; where even `minimum` does not fit, its top left is
    // the area's.
    static QRect FitInside(const QRect& wanted, const QSize& minimum, const QRect& available);

    // Writes the place of every window seen and still open. False when the
    // file could not be written; the reason went to the failure handler.
    bool Save();

    // Told why the places could not be kept (a status-bar note, stderr).
    void SetFailureHandler(std::function<void(const QString&)> handler) { m_onFailure = std::move(handler); }

    // The screen's available area in the logical pixels a window may take:
    // where the scale factor is not a whole number, the logical area is
    // rounded from the native one, and a window as large as it would be a
    // native pixel larger than the screen; this area is that much smaller.
    static QRect AvailableArea(const QScreen* screen);
    // Of the window's screen, less what its frame takes.
    static QRect AvailableArea(const QWidget* window);
    // Of `screen`, less what the window's frame takes.
    static QRect AvailableArea(const QScreen* screen, const QWidget* window);

    // The key a window's place is kept under.
    static QString KeyOf(const QWidget* window);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A window of the program's own whose place is kept.
    static bool IsKept(const QWidget* widget);
    // Puts the window where it was, or in the middle of its screen, inside
    // the available area; once, at its first show.
    void Restore(QWidget* window);
    // Notes where the window is now.
    void Remember(QWidget* window);
    // Writes what is noted; false (and the handler told) when it failed.
    bool Write();

    struct Place {
        QRect normal;      // the window's place when neither maximised nor minimised
        bool maximized = false;
    };
    std::unique_ptr<QSettings> m_settings;
    std::map<QString, Place> m_places;                     // noted since the last write
    std::map<QString, QPointer<QWidget>> m_windows;         // every window placed
    std::function<void(const QString&)> m_onFailure;
    QString m_lastFailure;                                  // told once until it changes
};
