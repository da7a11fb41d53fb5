#pragma once

#include "Sys.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <unistd.h>

// A look at a served page as a user's browser draws it: headless chromium,
// 1024 x 800, a throw-away profile and home, no traffic but the page's own.
namespace pageshot {

enum class Result { Taken, NoBrowser, Failed };

// Writes a PNG of url to file (replacing it). On Failed, *output holds what
// chromium said.
inline Result take(const QString &url, const QString &file, QByteArray *output = nullptr)
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        return Result::NoBrowser;
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile::remove(file);
    QTemporaryDir profile;
    if (!profile.isValid())
        return Result::Failed;
    QStringList args = {QStringLiteral("--headless"), QStringLiteral("--disable-gpu"),
                        QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                        QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                        QStringLiteral("--disable-dev-shm-usage"), QStringLiteral("--hide-scrollbars"),
                        QStringLiteral("--window-size=1024,800"),
                        QStringLiteral("--user-data-dir=") + profile.path(),
                        QStringLiteral("--screenshot=") + file, url};
    // Root has no sandbox; a user's chromium keeps its own.
    if (::geteuid() == 0)
        args.prepend(QStringLiteral("--no-sandbox"));
    QProcess browser;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), profile.path());
    browser.setProcessEnvironment(env);
    browser.setProcessChannelMode(QProcess::MergedChannels);
    browser.start(chromium, args);
    if (!browser.waitForStarted(10000))
        return Result::Failed;
    const bool ended = browser.waitForFinished(90000);
    if (!ended)
        sys::stop(&browser);
    if (output)
        *output = browser.readAll();
    return ended && QFile::exists(file) ? Result::Taken : Result::Failed;
}

} // namespace pageshot
