#include "gui/AnswerWhileBusy.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace lv {

namespace {

// Socket notifiers wait too: the end signals and a second instance's knock
// would otherwise run their handlers in the middle of the step.
constexpr QEventLoop::ProcessEventsFlags answerOnly =
    QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers;

} // namespace

AnswerWhileBusy::AnswerWhileBusy(QWidget *window)
    : _window(window)
{
    _window->installEventFilter(this);
}

AnswerWhileBusy::~AnswerWhileBusy()
{
    _window->removeEventFilter(this);
}

void AnswerWhileBusy::answerNow()
{
    QCoreApplication::processEvents(answerOnly);
}

void AnswerWhileBusy::answerUntilNext()
{
    QCoreApplication::processEvents(answerOnly | QEventLoop::WaitForMoreEvents);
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
