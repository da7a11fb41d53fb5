#include "core/FillCache.h"

#include "core/CacheList.h"
#include "core/OsText.h"
#include "core/platform/Platform.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cstring>
#include <memory>

using lv::Platform;

namespace {

// Large page-aligned reads: a 1 KiB buffer cost one system call per KiB,
// ten times the time of `cat` on large files.
struct alignas(4096) Block {
    char bytes[128 * 1024];
};

void warm(const QThread &self, Platform &p, const QByteArray &name, Block *block)
{
    const lv::File toCache = p.openFile(name, Platform::FileMode::Read);
    if (!toCache)
        return;
    // A device never ends (/dev/zero) and a FIFO may never answer: only
    // regular files are read (the layer opens no other kind either).
    const qint64 size = p.regularFileSize(*toCache);
    if (size < 0)
        return;
    // One read takes a small file whole: the advice would be a call more.
    if (size > qint64(sizeof block->bytes))
        p.readAhead(*toCache);
    // Up to the size it had when opened, never more than is left: a read
    // that only finds the end would double the calls for a small file. A
    // size of 0 may still hold data (/proc), read then to its end.
    qint64 done = 0;
    while ((size == 0 || done < size) && !self.isInterruptionRequested()) {
        const qint64 want = size == 0 ? qint64(sizeof block->bytes)
                                      : std::min<qint64>(size - done, sizeof block->bytes);
        const qint64 n = p.readFile(*toCache, block->bytes, want);
        if (n <= 0)
            break;
        done += n;
    }
}

} // namespace

FillCache::FillCache()
    : QThread(nullptr)
    , _platform(lv::platform())
{
}

FillCache::~FillCache() = default;

void FillCache::holdBack()
{
    const QMutexLocker locked(&_gate);
    _held = true;
}

void FillCache::release()
{
    const QMutexLocker locked(&_gate);
    _held = false;
    _released.wakeAll();
}

void FillCache::run()
{
    {
        QMutexLocker locked(&_gate);
        const QDeadlineTimer latest(5000);
        while (_held && !latest.hasExpired())
            _released.wait(&_gate, latest);
    }
    Platform &p = _platform;
    const lv::File cacheList = p.openFile(lv::toOs(tr("quendal\\slurp.cfg")), Platform::FileMode::Read);
    if (!cacheList)
        return;
    const auto block = std::make_unique<Block>();
    char line[lv::cacheListLineBuffer];
    lv::CacheListLines lines;
    QByteArrayList names;
    while (!isInterruptionRequested() && p.readLine(*cacheList, line, sizeof line)) {
        lines.feed(line, static_cast<qsizetype>(std::strlen(line)), &names);
        for (const QByteArray &name : std::as_const(names))
            warm(*this, p, name, block.get());
        names.clear();
    }
    lines.finish(&names);
    for (const QByteArray &name : std::as_const(names))
        warm(*this, p, name, block.get());
}
