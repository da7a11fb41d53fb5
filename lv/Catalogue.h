#pragma once

#include <QTranslator>

// The catalogue of settings and texts. An entry whose translation is empty
// counts as missing, so the lookup falls back to the key; a plain QTranslator
// would hand back the empty text.
class Catalogue : public QTranslator
{
    Q_OBJECT

public:
    using QTranslator::QTranslator;

    QString translate(const char *context, const char *sourceText,
                      const char *disambiguation = nullptr, int n = -1) const override;
};
