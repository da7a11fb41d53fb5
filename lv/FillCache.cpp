#include "lv/FillCache.h"

#include "lv/CacheList.h"
#include "lv/rules.h"
#include "platform/Platform.h"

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
    if (size >= 0) {
        p.readAhead(*toCache);
        // Up to the size it had when opened: that spares small files the
        // read that only finds the end. A size of 0 may still hold data.
        qint64 done = 0;
        while ((size == 0 || done < size) && !self.isInterruptionRequested()) {
            const qint64 n = p.readFile(*toCache, block->bytes, sizeof block->bytes);
            if (n <= 0)
                break;
            done += n;
        }
    }
}

} // namespace

FillCache::FillCache()
    : QThread(nullptr)
    , _platform(lv::platform())
{
}

FillCache::~FillCache() = default;

void FillCache::run()
{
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
