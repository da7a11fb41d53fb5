#include "gui/BusyFeedback.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QWindow>

namespace lv {

BusyFeedback::BusyFeedback(QAbstractButton *pressed)
    : _pressed(pressed)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (_pressed) {
        _pressed->setDown(true);
        // Painted now: the event loop will not run until the sequence ends.
        _pressed->repaint();
    }
}

BusyFeedback::~BusyFeedback()
{
    if (_pressed)
        _pressed->setDown(false);
    QApplication::restoreOverrideCursor();
}

void preloadBusyCursors()
{
    // The first use of a cursor reads it from the theme's files: a few
    // milliseconds between the start press and the server's start. Set
    // once on a window that is never shown, the toolkit keeps them.
    QWindow unseen;
    unseen.create();
    unseen.setCursor(Qt::WaitCursor);
    unseen.setCursor(Qt::BusyCursor);
}

} // namespace lv
