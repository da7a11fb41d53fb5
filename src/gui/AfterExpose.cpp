#include "gui/AfterExpose.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace lv {

namespace {

class ExposeWatch : public QObject
{
public:
    ExposeWatch(QWindow *window, std::function<void()> work, int fallbackMs)
        : QObject(window), _window(window), _work(std::move(work))
    {
        window->installEventFilter(this);
        QTimer::singleShot(fallbackMs, this, [this] { run(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The expose is handled first: the picture goes out, then the work.
        if (watched == _window && event->type() == QEvent::Expose && _window->isExposed())
            QTimer::singleShot(0, this, [this] { run(); });
        return false;
    }

private:
    void run()
    {
        if (!_work)
            return;
        const std::function<void()> work = std::move(_work);
        _work = nullptr;
        _window->removeEventFilter(this);
        deleteLater();
        work();
    }

    QWindow *_window;
    std::function<void()> _work;
};

} // namespace

void afterFirstExpose(QWidget *window, std::function<void()> work, int fallbackMs)
{
    window->winId(); // the native window, so there is one to watch
    new ExposeWatch(window->windowHandle(), std::move(work), fallbackMs);
}

} // namespace lv
