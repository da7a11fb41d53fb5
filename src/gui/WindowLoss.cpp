#include "gui/WindowLoss.h"

#include <QTimer>

#include <cstdint>

namespace lv {

namespace {

// The X protocol's DestroyNotify as xcb hands it over; spelled out here so
// that no X header is needed.
struct DestroyNotify
{
    std::uint8_t responseType;
    std::uint8_t pad0;
    std::uint16_t sequence;
    std::uint32_t event;
    std::uint32_t window;
};
constexpr std::uint8_t destroyNotifyCode = 17;

} // namespace

WindowLossWatch::WindowLossWatch(QWidget *watched, std::function<void()> atLoss)
    : _watched(watched), _atLoss(std::move(atLoss))
{
}

bool WindowLossWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (_lost || !_watched || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const DestroyNotify *>(message);
    if ((event->responseType & 0x7f) != destroyNotifyCode)
        return false;
    // The window Qt holds now: one Qt destroyed itself is no longer it.
    const WId current = _watched->internalWinId();
    if (current == 0 || event->window != current || event->event != current)
        return false;
    _lost = true;
    QTimer::singleShot(0, _watched.data(), _atLoss);
    return false;
}

} // namespace lv
