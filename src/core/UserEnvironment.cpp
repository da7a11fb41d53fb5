/*
 * Separates the user's environment from the one the launcher and its server work with, and picks
 * the Qt platform plugins to try. Saved values arrive as prefixed variables beside a list of
 * names. takeUserEnvironment rebuilds the user's environment from them, keeps it, and then strips
 * the process's own; keptUserEnvironment hands out the kept copy afterwards.
 */
#include "core/UserEnvironment.h"

namespace {

// What would change the medium's Qt (plugins, styles, themes of the
// machine's Qt, which may be another version), the loader and PHP.
const char *const launcherOnly[] = {
    "QT_PLUGIN_PATH",
    "QT_QPA_PLATFORM_PLUGIN_PATH",
    "QT_QPA_PLATFORMTHEME",
    "QT_QPA_GENERIC_PLUGINS",
    "QT_STYLE_OVERRIDE",
    "QT_WAYLAND_SHELL_INTEGRATION",
    "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION",
    "QT_WAYLAND_DECORATION",
    "QT_XCB_GL_INTEGRATION",
    "LD_LIBRARY_PATH",
    "LD_PRELOAD",
    "LD_AUDIT",
    "PHPRC",
    "PHP_INI_SCAN_DIR",
};

QProcessEnvironment kept;
// Tells whether kept has been filled, since an empty environment could not show it.
bool taken = false;

} // namespace

QString lv::userListName()
{
    return QStringLiteral("LORVANE_USER_ENV");
}

QString lv::userValuePrefix()
{
    return QStringLiteral("LORVANE_USER_");
}

// The list variable begins with the same prefix, so it goes along with the saved values.
static void removeNotes(QProcessEnvironment *env)
{
    const QString prefix = lv::userValuePrefix();
    for (const QString &key : env->keys())
        if (key.startsWith(prefix))
            env->remove(key);
}

QProcessEnvironment lv::userEnvironment(const QProcessEnvironment &given)
{
    QProcessEnvironment env = given;
    const QStringList names =
        given.value(userListName()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        // Only names a shell can set: the list comes from our own autorun.
        if (name.startsWith(userValuePrefix()) || name.contains(QLatin1Char('=')))
            continue;
        const QString saved = userValuePrefix() + name;
        // A listed name without a saved value was not set for the user. With the list "PHPRC
        // LD_PRELOAD" and only LORVANE_USER_PHPRC present, PHPRC gets that value back and
        // LD_PRELOAD is removed.
        if (given.contains(saved))
            env.insert(name, given.value(saved));
        else
            env.remove(name);
    }
    removeNotes(&env);
    return env;
}

QProcessEnvironment lv::launcherEnvironment(const QProcessEnvironment &given)
{
    QProcessEnvironment env = given;
    removeNotes(&env);
    for (const char *name : launcherOnly)
        env.remove(QString::fromLatin1(name));
    return env;
}

QProcessEnvironment lv::serverEnvironment(const QProcessEnvironment &launcher)
{
    // This drops PHP_INI_SCAN_DIR, so it has to come before the insert.
    QProcessEnvironment env = launcherEnvironment(launcher);
    // Empty: PHP scans no directory, not even the one compiled into it.
    env.insert(QStringLiteral("PHP_INI_SCAN_DIR"), QString());
    return env;
}

QStringList lv::platformKeys(const QStringList &fileNames)
{
    QStringList keys;
    for (const QString &file : fileNames) {
        if (!file.startsWith(QLatin1String("libq")) || !file.endsWith(QLatin1String(".so")))
            continue;
        // Cuts "libq" and ".so", seven characters together: "libqxcb.so" has ten, leaving the
        // three of "xcb".
        QString key = file.mid(4, file.size() - 7);
        if (key == QLatin1String("wayland-generic"))
            key = QStringLiteral("wayland");
        if (!key.isEmpty())
            keys << key;
    }
    return keys;
}

QByteArray lv::choosePlatforms(const QByteArray &userChoice, bool hasX, bool hasWayland,
                               const QStringList &available)
{
    QList<QByteArray> chosen;
    // Bare names without options, kept beside chosen so that a user's "xcb:foo=1" stops the plain
    // "xcb" from being added later.
    QList<QByteArray> names;
    const auto usable = [&](const QByteArray &name) {
        if (name.isEmpty() || names.contains(name))
            return false;
        // An empty list of available plugins rules nothing out.
        if (!available.isEmpty() && !available.contains(QString::fromLatin1(name)))
            return false;
        if (name == "xcb")
            return hasX;
        if (name.startsWith("wayland"))
            return hasWayland;
        return true;
    };
    // An entry may carry options (xcb:foo=1); the plugin is what is before.
    const auto add = [&](const QByteArray &entry) {
        const qsizetype colon = entry.indexOf(':');
        const QByteArray name = colon < 0 ? entry : entry.left(colon);
        if (usable(name)) {
            chosen << entry;
            names << name;
        }
    };
    for (const QByteArray &entry : userChoice.split(';'))
        add(entry.trimmed());
    add("wayland");
    add("xcb");
    // Added without asking usable, so the result is never empty. The choice "xcb" with both
    // displays present and no list of plugins gives "xcb;wayland;offscreen".
    if (!names.contains("offscreen"))
        chosen << "offscreen";
    return chosen.join(';');
}

void lv::takeUserEnvironment()
{
    // Copied before anything is unset, and to be taken once: a second call would find the saved
    // values gone and overwrite kept with the stripped environment.
    const QProcessEnvironment given = QProcessEnvironment::systemEnvironment();
    kept = userEnvironment(given);
    taken = true;
    const QProcessEnvironment own = launcherEnvironment(given);
    for (const QString &key : given.keys())
        if (!own.contains(key))
            qunsetenv(key.toLocal8Bit().constData());
}

QProcessEnvironment lv::keptUserEnvironment()
{
    // Before the taking, the saved values are still in the process's environment, so the answer is
    // worked out from there.
    return taken ? kept : userEnvironment(QProcessEnvironment::systemEnvironment());
}
