#pragma once

#include <QElapsedTimer>
#include <QObject>

class QWidget;

namespace lv {

// While a long step runs, on the GUI thread (calling answer() now and then)
// or on another one (answerUntilNext() until it is done), the window is
// drawn and answers the window manager, while input and close requests
// wait (they are dropped) until the step is done, so that nothing starts a
// second close inside the first.
class AnswerWhileBusy : public QObject
{
public:
    explicit AnswerWhileBusy(QWidget *window);
    ~AnswerWhileBusy() override;
    AnswerWhileBusy(const AnswerWhileBusy &) = delete;
    AnswerWhileBusy &operator=(const AnswerWhileBusy &) = delete;

    void answer();
    // At once, whenever it was last: what was just changed goes out.
    void answerNow();
    // Handles what comes in the same way, waiting for it if nothing has:
    // for a step on another thread that posts an event here at its end.
    void answerUntilNext();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *_window;
    QElapsedTimer _since;
};

} // namespace lv
