#pragma once

#include <QElapsedTimer>
#include <QObject>

class QWidget;

namespace lv {

// A long step on the GUI thread (the scan of a large log at the close)
// calls answer() now and then: the window is drawn and answers the window
// manager, while input and close requests wait (they are dropped) until
// the step is done, so that nothing starts a second close inside the first.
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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *_window;
    QElapsedTimer _since;
};

} // namespace lv
