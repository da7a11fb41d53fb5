#include "gui/AnswerWhileBusy.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace lv {

namespace {

// Often enough for a smooth redraw, rarely enough to cost nothing.
constexpr qint64 answerEveryMs = 20;

} // namespace

AnswerWhileBusy::AnswerWhileBusy(QWidget *window)
    : _window(window)
{
    _window->installEventFilter(this);
    _since.start();
}

AnswerWhileBusy::~AnswerWhileBusy()
{
    _window->removeEventFilter(this);
}

void AnswerWhileBusy::answer()
{
    if (_since.elapsed() < answerEveryMs)
        return;
    answerNow();
}

void AnswerWhileBusy::answerNow()
{
    // Socket notifiers wait too: the end signals and a second instance's
    // knock would otherwise run their handlers in the middle of the step.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    _since.restart();
}

void AnswerWhileBusy::answerUntilNext()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::ExcludeSocketNotifiers |
                                    QEventLoop::WaitForMoreEvents);
    _since.restart();
}

bool AnswerWhileBusy::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window && event->type() == QEvent::Close) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace lv
