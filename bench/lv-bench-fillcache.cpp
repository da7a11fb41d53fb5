// Runs the cache warmer once on a list and prints the milliseconds it took
// and how much its peak resident memory grew (kB).
//   lv-bench-fillcache DIR   (DIR holds the cache list "quendal\slurp.cfg")
#include "core/FillCache.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {

qint64 statusKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2 || !QDir::setCurrent(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const qint64 before = statusKb("VmRSS:");
    FillCache warmer;
    QElapsedTimer t;
    t.start();
    warmer.start();
    warmer.wait();
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    std::printf("%.2f %lld\n", ms, static_cast<long long>(statusKb("VmHWM:") - before));
    return 0;
}
