/*
 * Lets tests look at the inner widgets and run state of LvWindow and AboutProgramm, and call two
 * of the window's slots directly. The probes keep no state but a plain pointer, so each call reads
 * the current value, and the window or dialog must outlive its probe.
 */
#pragma once

#include "core/Run.h"
#include "gui/AboutProgramm.h"
#include "gui/LvWindow.h"

#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QStackedLayout>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>

// Read access to the state of a window, for tests.
class LvWindowProbe
{
public:
    explicit LvWindowProbe(LvWindow *window) : w(window) {}
    LvWindow *w;

    QStackedLayout *layers() const { return w->_layers; }
    int page() const { return w->_layers->currentIndex(); }
    QTimer *timer() const { return w->_timer; }
    QLabel *page2Header() const { return w->_page2Header; }
    QPushButton *cancel3() const { return w->_cancel3; }
    QPushButton *start() const { return w->_start; }
    QPushButton *restart2() const { return w->_restart2; }
    lv::Run *run() const { return w->_run; }
    // From here on the accessors go through _run without a check, so the window must have its run
    // by then.
    QString tmpDir() const { return w->_run->tmpDir(); }
    QProcess *apache() const { return w->_run->server(); }
    QProcess *browser() const { return w->_run->browser(); }
    bool apacheStarted() const { return w->_run->serverStarted(); }
    qint64 apacheGroup() const { return w->_run->serverGroup(); }
    // The server has started and the launcher waits for its port.
    bool starting() const { return w->_run->waitingForServer(); }

    // The private slots, called as the signals would.
    void doStart() { QMetaObject::invokeMethod(w, "doStart", Qt::DirectConnection); }
    // The slot is looked up by name at run time: after a rename this still compiles, but the call
    // fails with no more than a Qt warning. The direct connection means the slot has finished when
    // this returns.
    void enableExit() { QMetaObject::invokeMethod(w, "enableExit", Qt::DirectConnection); }
};

// The same for the about dialog; the widgets it hands out still belong to the dialog.
class AboutProgrammProbe
{
public:
    explicit AboutProgrammProbe(AboutProgramm *dialog) : d(dialog) {}
    AboutProgramm *d;

    QTabWidget *tab() const { return d->_tab; }
    QLabel *topLabel() const { return d->_topLabel; }
    QLabel *topGraphic() const { return d->_topGraphic; }
    QTextBrowser *authorText() const { return d->_authorText; }
    QTextEdit *licenseText() const { return d->_licenseText; }
    QPushButton *ok() const { return d->_ok; }
};
