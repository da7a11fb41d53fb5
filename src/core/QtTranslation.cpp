#include "core/QtTranslation.h"

#include "core/Catalogue.h"
#include "core/OsText.h"
#include "core/TextRules.h"
#include "core/platform/Platform.h"

#include <QLibraryInfo>
#include <QList>
#include <QTranslator>

namespace lv {

namespace {

// Loads file when it is a regular file that passes the catalogue check. Qt
// reads a catalogue loaded from memory in place, so the bytes are kept until
// the process ends: never destroyed, since texts are still looked up on the
// way out of exit() (the run's forced close), after the statics are gone.
bool loadSound(QTranslator &translator, const QString &file)
{
    static QList<QByteArray> &kept = *new QList<QByteArray>;
    Platform &p = platform();
    const File f = p.openFile(toOs(file), Platform::FileMode::Read);
    if (!f)
        return false;
    QByteArray data;
    char buffer[64 * 1024];
    qint64 n;
    while ((n = p.readFile(*f, buffer, sizeof buffer)) > 0 && data.size() <= 64 * 1024 * 1024)
        data.append(buffer, n);
    if (!catalogueLooksSound(data))
        return false;
    kept.append(data);
    if (translator.load(reinterpret_cast<const uchar *>(kept.last().constData()), int(kept.last().size())))
        return true;
    kept.removeLast();
    return false;
}

} // namespace

bool loadQtTranslation(QTranslator &translator, QString *from, const QString &qtDir)
{
    const QString dir = qtDir.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : qtDir;
    const QString candidates[] = {mediumQtTranslation, joinPath(dir, QStringLiteral("qtbase_de.qm"))};
    for (const QString &file : candidates) {
        if (platform().access(toOs(file), Platform::Read) == 0 && loadSound(translator, file)) {
            if (from)
                *from = file;
            return true;
        }
    }
    if (from)
        from->clear();
    return false;
}

} // namespace lv
