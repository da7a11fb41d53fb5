// Scans one error log as the close does and prints the milliseconds it took
// and the child it names.
//   lv-bench-errorlog LOG
#include "core/ErrorLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LOG\n", argv[0]);
        return 2;
    }
    QElapsedTimer t;
    t.start();
    const std::optional<lv::ChildPid> child = lv::scanErrorLog(QString::fromLocal8Bit(argv[1]));
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    if (!child)
        return 1;
    std::printf("%.2f %lld\n", ms, static_cast<long long>(child->pid));
    return 0;
}
