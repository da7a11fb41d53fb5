#pragma once

#include <QByteArray>
#include <QTranslator>

namespace lv {

// Whether Qt can look things up in this .qm catalogue without reading past
// its end: every block, hash entry, context entry and message field lies
// inside the data, and nothing makes Qt load a further file. Qt itself
// trusts these offsets and lengths, so a damaged file would crash the
// first lookup.
bool catalogueLooksSound(const QByteArray &qm);

// The first key a run needs (the command lines, the template, the scratch
// name) that catalogue lacks, looked up in the context LvWindow; empty when
// it has them all. Without them the run would use the keys themselves.
QByteArray missingRunKey(const QTranslator &catalogue);

// The medium brings a catalogue that failed its check or lacks a setting:
// the run says so instead of starting with the built-in one's lines.
void setDiskCatalogueDamaged(bool damaged);
bool diskCatalogueDamaged();

// The catalogue of settings and texts. An entry whose translation is empty
// counts as missing, so the lookup falls back to the key; a plain QTranslator
// would hand back the empty text.
class Catalogue : public QTranslator
{
    Q_OBJECT

public:
    using QTranslator::QTranslator;

    // Loads the catalogue file at path when it is a regular file that passes
    // catalogueLooksSound; false otherwise, and then nothing is loaded.
    bool loadChecked(const QString &path);

    QString translate(const char *context, const char *sourceText,
                      const char *disambiguation = nullptr, int n = -1) const override;

private:
    QByteArray _data; // Qt reads the loaded catalogue from here, uncopied
};

} // namespace lv
