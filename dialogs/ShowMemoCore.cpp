// The printer settings of ShowMemo.h, read without widgets (the cores read
// them as their programs start).
#include "ShowMemo.h"

#include "IniFileUtils.h"

namespace {

// The settings file the text viewer keeps its window settings in.
QString printerIniName;

} // namespace

void TPrinterSettings::Init()
{
    PrtName.clear();
    Margins = QMargins(200, 150, 100, 150);
    FontName = QStringLiteral("Courier New");
    FontSize = 10;
    FontStyle = 0;
    Orientation = poPortrait;
}

void LoadPrinterSettings(const QString& IniName, const QString& Section, TPrinterSettings& Settings)
{
    // Stored before the empty check, so a call with an empty IniName also replaces the file that
    // PrinterSettingsFile reports afterwards.
    printerIniName = IniName;
    if (IniName.isEmpty() || Section.isEmpty())
        return;
    // Each key missing from the section falls back to the same value Init sets, and PrtName falls
    // back to empty, meaning no printer is chosen.
    const auto ini = TUnicodeIniFile::CreateForRead(IniName);
    Settings.PrtName = ini->ReadString(Section, QStringLiteral("Printer"), QString());
    Settings.Margins.setTop(ini->ReadInteger(Section, QStringLiteral("TopMargin"), 150));
    Settings.Margins.setBottom(ini->ReadInteger(Section, QStringLiteral("BottomMargin"), 150));
    Settings.Margins.setLeft(ini->ReadInteger(Section, QStringLiteral("LeftMargin"), 200));
    Settings.Margins.setRight(ini->ReadInteger(Section, QStringLiteral("RightMargin"), 100));
    Settings.FontName = ini->ReadString(Section, QStringLiteral("FontName"), QStringLiteral("Courier New"));
    Settings.FontSize = ini->ReadInteger(Section, QStringLiteral("FontSize"), 10);
    // Only the low eight bits of the stored number are kept, so a stored 257 yields 1.
    Settings.FontStyle
        = static_cast<TFontStyles>(ini->ReadInteger(Section, QStringLiteral("FontStyle"), 0)) & 0xFF;
    // Only 1 selects landscape; 0, 2, negative or any other number gives portrait.
    const int o = ini->ReadInteger(Section, QStringLiteral("Orientation"), 0);
    Settings.Orientation = o == 1 ? poLandscape : poPortrait;
}

TPrinterSettings LoadPrinterSettings(const QString& IniName, const QString& Section)
{
    // Starts from the member defaults, so an empty IniName or Section returns exactly those
    // defaults.
    TPrinterSettings s;
    LoadPrinterSettings(IniName, Section, s);
    return s;
}

QString PrinterSettingsFile()
{
    return printerIniName;
}
