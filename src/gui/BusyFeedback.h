#pragma once

class QAbstractButton;

namespace lv {

// While the start sequence blocks the event loop, the pressed button stays
// drawn pressed and the cursor shows that the program is busy. Both are put
// back when the object goes, on whatever way the sequence ends.
class BusyFeedback
{
public:
    explicit BusyFeedback(QAbstractButton *pressed);
    ~BusyFeedback();
    BusyFeedback(const BusyFeedback &) = delete;
    BusyFeedback &operator=(const BusyFeedback &) = delete;

private:
    QAbstractButton *_pressed;
};

// Loads the cursors the feedback and the wait for the server show, ahead of
// the press that needs them.
void preloadBusyCursors();

} // namespace lv
