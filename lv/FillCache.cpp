#include "lv/FillCache.h"

#include "lv/rules.h"
#include "platform/Platform.h"

#include <cstring>

using lv::Platform;

FillCache::FillCache()
    : QThread(nullptr)
{
}

FillCache::~FillCache() = default;

void FillCache::run()
{
    Platform &p = lv::platform();
    const lv::File cacheList = p.openFile(lv::toOs(tr("quendal\\slurp.cfg")), Platform::FileMode::Read);
    if (!cacheList)
        return;
    char line[1024];
    char buffer[1024];
    while (p.readLine(*cacheList, line, sizeof line)) {
        size_t len = std::strlen(line);
        if (len > 0 && line[len - 1] == '\n') {
            line[--len] = '\0';
            if (len > 0 && line[len - 1] == '\r')
                line[--len] = '\0';
        }
        if (len == 0)
            continue;
        const lv::File toCache = p.openFile(QByteArray(line, static_cast<qsizetype>(len)),
                                                  Platform::FileMode::Read);
        if (!toCache)
            continue;
        while (p.readFile(*toCache, buffer, sizeof buffer) > 0) {
        }
    }
}
