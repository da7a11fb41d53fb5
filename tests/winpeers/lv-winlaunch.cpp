// The launcher's start road in a process a test can kill hard: builds the
// window in the working directory, presses start as the button would and
// prints the server's id, then runs until it is killed.
#include "core/Catalogue.h"
#include "gui/LvWindow.h"

#include <QApplication>
#include <QMetaObject>
#include <QProcess>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    lv::Catalogue shipped;
    if (!shipped.load(QStringLiteral(":/text/lorvane_de")))
        return 2;
    QCoreApplication::installTranslator(&shipped);
    LvWindow *w = LvWindow::getInstance();
    w->show();
    QMetaObject::invokeMethod(w, "doStart", Qt::DirectConnection);
    const QProcess *server = w->findChild<QProcess *>();
    std::printf("server %lld\n", server ? static_cast<long long>(server->processId()) : 0LL);
    std::fflush(stdout);
    return QApplication::exec();
}
