/*
 * Passes lookups to QTranslator and turns empty results into null strings, Qt's mark for a missing
 * entry.
 */
#include "lv/Catalogue.h"

QString Catalogue::translate(const char *context, const char *sourceText,
                             const char *disambiguation, int n) const
{
    const QString text = QTranslator::translate(context, sourceText, disambiguation, n);
    return text.isEmpty() ? QString() : text;
}
