// The catalogue check: whatever passes it must be safe for Qt to load and
// look up in, since Qt trusts the file's offsets and lengths.
#include "FuzzInput.h"
#include "core/Catalogue.h"

#include <QTranslator>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray qm(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    if (!lv::catalogueLooksSound(qm))
        return 0;
    QTranslator translator;
    if (!translator.load(reinterpret_cast<const uchar *>(qm.constData()), static_cast<int>(qm.size())))
        return 0;
    // The lookups the launcher makes, and a few it never makes.
    static const char *const lookups[][3] = {
        {"LvWindow", "Window Title", ""},
        {"LvWindow", "startapache", ""},
        {"LvWindow", "startfirefox", ""},
        {"LvWindow", "php5-ini-template", ""},
        {"FillCache", "quendal\\slurp.cfg", ""},
        {"AboutProgramm", "Programm Title", ""},
        {"QObject", "Usage", "usage"},
        {"QObject", "this output", "usage"},
        {"", "", ""},
        {"NoSuchContext", "no such key", "no such comment"},
    };
    for (const auto &l : lookups) {
        (void)translator.translate(l[0], l[1], l[2]);
        (void)translator.translate(l[0], l[1], l[2], 2); // the plural form
    }
    (void)translator.language();
    (void)translator.isEmpty();
    return 0;
}
