/*
 * An event filter, owned by the window it watches, raises that window's least height to what its
 * layout needs at the present width.
 */
#include "pages/common/wrapheight.h"

#include <algorithm>

#include <QEvent>
#include <QLayout>
#include <QObject>
#include <QWidget>

namespace {

class CWrapHeight : public QObject {
public:
    explicit CWrapHeight(QWidget* window) : QObject(window), m_window(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
            Fit();
        // False lets the window still handle the event itself.
        return false;
    }

private:
    void Fit()
    {
        QLayout* layout = m_window->layout();
        if (!layout || !layout->hasHeightForWidth())
            return;
        // The layout's own least height may be more (a line that does not
        // wrap); the window keeps that as its least too.
        layout->activate();
        const int least = std::max(layout->totalHeightForWidth(m_window->width()), layout->totalMinimumSize().height());
        // An unchanged least height ends the work here. The resize below brings a further Resize
        // event to this filter, which then stops at this test.
        if (least <= 0 || m_window->minimumHeight() == least)
            return;
        m_window->setMinimumHeight(least);
        if (m_window->height() < least)
            m_window->resize(m_window->width(), least);
    }

    QWidget* m_window;
};

} // namespace

void KeepTallEnoughForWrappedText(QWidget* window)
{
    window->installEventFilter(new CWrapHeight(window));
}
