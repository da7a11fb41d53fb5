#pragma once

#include <QObject>

class QWidget;

namespace lv {

// While a long step runs on another thread, the GUI thread calls
// answerUntilNext() until it is done (the step posts an event at its end):
// the window is drawn and answers the window manager, while input and
// close requests wait (they are dropped) until the step is done, so that
// nothing starts a second close inside the first.
class AnswerWhileBusy : public QObject
{
public:
    explicit AnswerWhileBusy(QWidget *window);
    ~AnswerWhileBusy() override;
    AnswerWhileBusy(const AnswerWhileBusy &) = delete;
    AnswerWhileBusy &operator=(const AnswerWhileBusy &) = delete;

    // What has come in: what was just changed goes out.
    void answerNow();
    // The same, waiting for something to come in if nothing has.
    void answerUntilNext();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *_window;
};

} // namespace lv
