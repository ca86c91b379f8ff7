/*
 * Tests the dark-scheme decision twice. First it is a pure rule over the GTK_THEME value, the
 * color scheme and the theme name. Then it goes through PrefersDark, which takes those from the
 * environment and from a gsettings program found on PATH.
 */
#include "DesktopTheme.h"

#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(DesktopTheme, RuleTable)
{
    // Read from the rows: a non-empty GTK_THEME decides alone, and only its :dark suffix means
    // dark. Otherwise prefer-dark or a dark theme name (Adwaita-dark, Yaru-Dark) means dark, even
    // with prefer-light.
    struct Case {
        const char* env;
        const char* scheme;
        const char* theme;
        bool dark;
    } cases[] = {
        { "", "prefer-dark", "Adwaita", true },
        { "", "default", "Adwaita", false },
        { "", "prefer-light", "Adwaita-dark", true },
        { "", "", "Yaru-Dark", true },
        { "Adwaita:dark", "", "", true },
        { "Adwaita", "prefer-dark", "", false },
        { "", "", "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            DesktopTheme::IsDarkScheme(QLatin1String(c.env), QLatin1String(c.scheme), QLatin1String(c.theme)),
            c.dark)
            << c.env << "|" << c.scheme << "|" << c.theme;
}

TEST(DesktopTheme, ReadsTheDesktopSettings)
{
    // A stand-in gsettings answers as the real one prints.
    QTemporaryDir bin;
    const QString tool = bin.filePath(QStringLiteral("gsettings"));
    // Rewrites the gsettings script so it prints the quoted value for the color-scheme or
    // gtk-theme key and exits with 1 for any other key.
    const auto answer = [&](const QByteArray& scheme, const QByteArray& theme) {
        WriteFileBytes(tool,
            "#!/bin/sh\ncase \"$3\" in\n  color-scheme) echo \"'" + scheme
                + "'\";;\n"
                  "  gtk-theme) echo \"'"
                + theme + "'\";;\n  *) exit 1;;\nesac\n");
        QFile::setPermissions(tool, QFile::permissions(tool) | QFile::ExeOwner);
    };
    // Puts the script's folder first on PATH and empties GTK_THEME so the settings decide.
    ScopedEnv path("PATH", bin.path() + QStringLiteral(":/usr/bin:/bin"));
    ScopedEnv gtk("GTK_THEME", QString());
    answer("prefer-dark", "Adwaita");
    EXPECT_TRUE(DesktopTheme::PrefersDark());
    answer("default", "Adwaita");
    EXPECT_FALSE(DesktopTheme::PrefersDark());
    answer("default", "Arc-Dark");
    EXPECT_TRUE(DesktopTheme::PrefersDark());
    {
        // A set GTK_THEME without :dark overrides the dark theme name that gsettings reports.
        ScopedEnv light("GTK_THEME", QStringLiteral("Adwaita"));
        EXPECT_FALSE(DesktopTheme::PrefersDark());
    }
    QFile::remove(tool);
    // With the script removed and PATH holding only its folder, no gsettings is found and the
    // answer falls back to not dark.
    ScopedEnv noTools("PATH", bin.path());
    EXPECT_FALSE(DesktopTheme::PrefersDark());
}
