#include "gui/MessageLabel.h"

#include <QResizeEvent>

namespace lv {

MessageLabel::MessageLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
}

QSize MessageLabel::minimumSizeHint() const
{
    QSize hint = QLabel::minimumSizeHint();
    // Before the layout has placed it, its width is a default that says
    // nothing; asking for that width's height would make the window tall.
    if (_placed && wordWrap())
        hint.setHeight(qMax(hint.height(), heightForWidth(width())));
    return hint;
}

void MessageLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    const bool first = !_placed;
    _placed = true;
    if (first || event->size().width() != event->oldSize().width())
        updateGeometry();
}

} // namespace lv
