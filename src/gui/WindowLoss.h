#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace lv {

// Another X client can destroy our top-level window (XDestroyWindow, as a
// "window close" tool does): no close event comes, the program would run on
// without a window. atLoss runs once, from the event loop, when the native
// window of watched goes that way.
class WindowLossWatch : public QAbstractNativeEventFilter
{
public:
    WindowLossWatch(QWidget *watched, std::function<void()> atLoss);
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    QPointer<QWidget> _watched;
    std::function<void()> _atLoss;
    bool _lost = false;
};

} // namespace lv
