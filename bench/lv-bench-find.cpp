// The error log's search alone, against the standard's: the milliseconds
// lv::findBytes and std::string_view::find take through the whole of LOG,
// held in memory, for Apache's "Parent: Created child process " line; the
// median of 9 runs of each, taken in turns.
//   lv-bench-find LOG
#include "core/FindBytes.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LOG\n", argv[0]);
        return 2;
    }
    QFile file(QFile::decodeName(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray text = file.readAll();
    const std::string_view whole(text.constData(), static_cast<size_t>(text.size()));
    // Apache's line with a byte changed, found nowhere: both go through the
    // whole text, as the close's scan does for a later child.
    const std::string_view absent("Parent: Created child process #", 31);
    std::vector<double> own, standard;
    for (int run = 0; run < 9; ++run) {
        QElapsedTimer t;
        t.start();
        const char *hit = lv::findBytes(text.constData(), text.size(), absent.data(),
                                        static_cast<qsizetype>(absent.size()), 8, 17);
        own.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        t.start();
        const size_t at = whole.find(absent);
        standard.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        if (hit != nullptr || at != std::string_view::npos)
            return 1;
    }
    std::printf("findBytes %.2f ms, std::string_view::find %.2f ms (%.2f)\n", median(own),
                median(standard), median(standard) / median(own));
    return 0;
}
