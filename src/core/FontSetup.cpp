#include "core/FontSetup.h"

#include "core/ErrorLog.h"
#include "core/FontCache.h"
#include "core/platform/Platform.h"

namespace {

// Where the runs of this user keep their font directories (the parent of
// this run's); empty when the start named none.
QByteArray fontBase;

// The start or the launcher of a run is still there: another of this user's
// runs, started beside this one.
bool runAlive(qint64 pid)
{
    const std::optional<QString> command =
        lv::readLatin1File(QStringLiteral("/proc/%1/cmdline").arg(pid), 64 * 1024);
    return command && (command->contains(QLatin1String("lorvane")) || command->contains(QLatin1String("autorun")));
}

QByteArray xmlText(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

QByteArray nameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

QByteArray timeText(qint64 ns)
{
    return QByteArray::number(ns / 1000000000) + '.'
           + QByteArray::number(ns % 1000000000).rightJustified(9, '0');
}

// dir's own line, when fontconfig would mark it; its time from its parent's
// listing, known there already for the folders below a root.
void noteUnmarked(const QByteArray &dir, qint64 changedNs, QByteArray *out)
{
    lv::Platform &p = lv::platform();
    if (p.access(dir, lv::Platform::Write) != 0 ||
        p.pathType(dir + "/.uuid") != lv::Platform::PathType::Absent)
        return;
    *out += timeText(changedNs) + ' ' + dir + '\n';
}

void walk(const QByteArray &dir, int depth, QByteArray *out)
{
    // Deeper than any font tree: a loop of bind mounts ends here.
    if (depth > 32)
        return;
    QList<lv::Platform::DirEntry> below;
    lv::platform().sweepDir(dir, {}, [&below](const lv::Platform::DirEntry &entry) {
        if (entry.type == lv::Platform::EntryType::Directory)
            below << entry;
        return false;
    });
    for (const lv::Platform::DirEntry &entry : below) {
        const QByteArray path = dir + '/' + entry.name;
        noteUnmarked(path, entry.changedNs, out);
        walk(path, depth + 1, out);
    }
}

} // namespace

QByteArray lv::fontConfiguration(const QByteArray &cacheDir, const QByteArray &mediumFonts)
{
    return QByteArray("<?xml version=\"1.0\"?>\n"
                      "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                      "<fontconfig>\n"
                      "  <cachedir>")
           + xmlText(cacheDir)
           + "</cachedir>\n"
             "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
             "  <dir>"
           + xmlText(mediumFonts) + "</dir>\n</fontconfig>\n";
}

QByteArray lv::unmarkedFontDirs(const QList<QByteArray> &roots)
{
    Platform &p = platform();
    QByteArray out;
    for (const QByteArray &root : roots) {
        if (!root.startsWith('/') || p.pathType(root) != Platform::PathType::Directory)
            continue;
        // The root's own time is in its parent's listing; looked up only
        // where the root is one to note.
        if (p.access(root, Platform::Write) == 0 && p.pathType(root + "/.uuid") == Platform::PathType::Absent) {
            const QByteArray name = nameOf(root);
            p.sweepDir(parentOf(root), {}, [&](const Platform::DirEntry &entry) {
                if (entry.name == name && entry.type == Platform::EntryType::Directory)
                    noteUnmarked(root, entry.changedNs, &out);
                return false;
            });
        }
        walk(root, 0, &out);
    }
    return out;
}

void lv::setUpFonts()
{
    Platform &p = platform();
    const std::optional<QByteArray> mediumFonts = p.getEnv("LORVANE_MEDIUM_FONTS");
    qunsetenv("LORVANE_MEDIUM_FONTS");
    const QByteArray dir = fontCacheDir(qgetenv("LORVANE_FONT_CACHE"), true);
    if (!dir.isEmpty())
        fontBase = dir.left(dir.lastIndexOf('/'));
    // Made anew: a directory that stands there already is no run's of ours.
    if (!mediumFonts || dir.isEmpty() || p.makeDir(dir) != 0 || !p.isOwnDirectory(dir)) {
        qunsetenv("LORVANE_FONT_CACHE");
        return;
    }
    const auto write = [](const QByteArray &path, const QByteArray &content) {
        Platform &io = platform();
        File f = io.openFile(path, Platform::FileMode::CreateNew);
        return f && io.writeFile(*f, content.constData(), content.size()) == content.size() && Platform::close(f);
    };
    const QByteArray home = p.getEnv("HOME").value_or(QByteArray());
    const QByteArray homeOr = home.isEmpty() ? QByteArray("/nonexistent") : home;
    QByteArray data = p.getEnv("XDG_DATA_HOME").value_or(QByteArray());
    if (data.isEmpty())
        data = homeOr + "/.local/share";
    const QList<QByteArray> roots{"/usr/share/fonts", "/usr/local/share/fonts", data + "/fonts", homeOr + "/.fonts",
                                  *mediumFonts};
    // Without the list of folders fontconfig may mark, the run's marks
    // could not be removed: then the machine's configuration.
    if (!write(dir + "/fonts.conf", fontConfiguration(dir, *mediumFonts))
        || !write(dir + "/no-uuid", unmarkedFontDirs(roots))) {
        p.removeTree(dir, true, [](const QByteArray &, int attempt, int) { return attempt < 3; });
        qunsetenv("LORVANE_FONT_CACHE");
        return;
    }
    qputenv("FONTCONFIG_FILE", dir + "/fonts.conf");
}

void lv::sweepFontCaches()
{
    if (fontBase.isEmpty())
        return;
    QList<QByteArray> ended;
    platform().sweepDir(fontBase, {}, [&ended](const Platform::DirEntry &entry) {
        const bool fonts = entry.type == Platform::EntryType::Directory && entry.name.startsWith("lorvane-fonts.");
        const bool said = entry.type == Platform::EntryType::Regular && entry.name.startsWith("lorvane-said.");
        if (!entry.own || !(fonts || said))
            return false;
        bool number = false;
        const qint64 pid = entry.name.mid(entry.name.indexOf('.') + 1).toLongLong(&number);
        if (!number || pid <= 1 || runAlive(pid))
            return false;
        if (fonts)
            ended << fontBase + '/' + entry.name;
        return said;
    });
    for (const QByteArray &dir : ended)
        removeFontCacheDir(dir);
}
