// Every dialog of the kit fits a 1024x700 screen at its smallest.
#include "CharTableDlg.h"
#include "DialogTestSupport.h"
#include "EditHistListDlg.h"
#include "InpText.h"
#include "InputString.h"
#include "ListSelectDlg.h"
#include "MemoDlg.h"
#include "NewPwdDlg.h"
#include "PhDlg.h"
#include "PwdDlg.h"
#include "SelectDlg.h"
#include "SelectFromListDlg.h"
#include "ShellDirDlg.h"
#include "ShowMemo.h"
#include "ShowMessageDlg.h"
#include "StatWind.h"

TEST(DialogFit, EveryDialogOfTheKitFitsASmallScreen)
{
    // TooLargeDialogs checks each listed dialog type and returns one line for each that does not
    // fit. An empty result passes, and any lines are printed when the expectation fails.
    const QStringList faults
        = TooLargeDialogs<TCharTableDialog, TEditHistListDialog, TInputTextDialog, TInputStringDialog,
            TListSelectDialog, TMemoDialog, TNewPwdDialog, TPlaceHolderDialog, TPasswordDialog, TSelectDialog,
            TSelectFromListDialog, TShellDirDialog, TShowTextDialog, TShowMsgDialog, TStatusWindow>();
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

TEST(DialogFit, TheCheckNamesAWindowTooLarge)
{
    QWidget wide;
    wide.setObjectName(QStringLiteral("wide"));
    wide.setMinimumSize(1100, 200);
    QWidget fits;
    fits.setMinimumSize(1024, 660);
    // "wide" is over the 1024 width and is reported as "name: WxH". "fits" is exactly 1024 wide
    // and is not listed, so a size equal to the limit passes.
    EXPECT_EQ(TooLargeWindows({ &wide, &fits }), QStringList { QStringLiteral("wide: 1100x200") });
}
