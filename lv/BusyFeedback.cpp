#include "lv/BusyFeedback.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>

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

} // namespace lv
