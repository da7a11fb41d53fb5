#include "lv/QtTranslation.h"

#include "lv/OsText.h"
#include "lv/TextRules.h"
#include "platform/Platform.h"

#include <QLibraryInfo>
#include <QTranslator>

namespace lv {

bool loadQtTranslation(QTranslator &translator, QString *from, const QString &qtDir)
{
    const QString dir = qtDir.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : qtDir;
    const QString candidates[] = {mediumQtTranslation, joinPath(dir, QStringLiteral("qtbase_de.qm"))};
    for (const QString &file : candidates) {
        if (platform().access(toOs(file), Platform::Read) == 0 && translator.load(file)) {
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
