#pragma once

#include <QString>

class QTranslator;

namespace lv {

// Qt's German texts as a medium may carry them, relative to its root: a
// medium with a Qt runtime of its own brings the matching catalogue.
inline const QString mediumQtTranslation = QStringLiteral("translations/qtbase_de.qm");

// Loads Qt's German texts (standard buttons, the "About Qt" dialog) into
// translator: the medium's copy when it has a readable one, else the one in
// qtDir (empty: where Qt keeps its translations). *from receives the file
// loaded, empty when none was. false when no catalogue could be loaded.
bool loadQtTranslation(QTranslator &translator, QString *from = nullptr, const QString &qtDir = QString());

} // namespace lv
