/*
 * Decides whether the desktop prefers dark colours. A set GTK_THEME decides alone; otherwise
 * gsettings is asked for the GNOME color-scheme and then gtk-theme, and IsDarkScheme judges each
 * answer.
 */
#include "DesktopTheme.h"

#include "ProcessSpawn.h"

#include <QProcess>
#include <QStandardPaths>

namespace DesktopTheme {

namespace {

// One GNOME setting, unquoted; '' when gsettings is missing or fails.
QString readSetting(const QString& schema, const QString& key)
{
    // Without gsettings on the path no process is started.
    if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
        return QString();
    ProcessSpawn::TProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QStringLiteral("gsettings"), { QStringLiteral("get"), schema, key });
    // A gsettings that does not finish within two seconds is killed and given half a second to
    // end.
    if (!p.waitForFinished(2000)) {
        p.kill();
        p.waitForFinished(500);
        return QString();
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    QString v = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    // gsettings prints strings in single quotes, so 'prefer-dark' becomes prefer-dark; a lone
    // quote stays as it is.
    if (v.size() >= 2 && v.startsWith(u'\'') && v.endsWith(u'\''))
        v = v.mid(1, v.size() - 2);
    return v;
}

bool darkName(const QString& theme)
{
    const QString t = theme.trimmed().toLower();
    // Lowercased first, so both "Adwaita-Dark" and "Adwaita:dark" count as dark.
    return t.endsWith(QStringLiteral("-dark")) || t.endsWith(QStringLiteral(":dark"));
}

} // namespace

bool IsDarkScheme(const QString& GtkThemeEnv, const QString& ColorScheme, const QString& GtkTheme)
{
    // A set GTK_THEME decides even when it is light: the other two values are then ignored.
    if (!GtkThemeEnv.isEmpty())
        return darkName(GtkThemeEnv);
    if (ColorScheme.trimmed().compare(QStringLiteral("prefer-dark"), Qt::CaseInsensitive) == 0)
        return true;
    return darkName(GtkTheme);
}

bool PrefersDark()
{
    const QString env = qEnvironmentVariable("GTK_THEME");
    if (!env.isEmpty())
        return IsDarkScheme(env, QString(), QString());
    const QString schema = QStringLiteral("org.gnome.desktop.interface");
    const QString scheme = readSetting(schema, QStringLiteral("color-scheme"));
    if (IsDarkScheme(QString(), scheme, QString()))
        return true;
    // gtk-theme is read only when color-scheme was not prefer-dark, which spares a second process.
    return IsDarkScheme(QString(), QString(), readSetting(schema, QStringLiteral("gtk-theme")));
}

} // namespace DesktopTheme
