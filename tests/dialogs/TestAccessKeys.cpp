#include "AccessKeyTestSupport.h"
#include "AccessKeys.h"
#include "CharTableDlg.h"
#include "DialogTestSupport.h"
#include "EditHistListDlg.h"
#include "InpText.h"
#include "InputString.h"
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

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

TEST(AccessKeys, CaptionsReadAndMarked)
{
    struct Row {
        const char* text;
        QChar key;
        const char* plain;
    };
    const Row rows[] = {
        { "&Close", u'c', "Close" },
        { "Save &As", u'a', "Save As" },
        { "Copy && paste", QChar(), "Copy & paste" },
        { "A && &B", u'b', "A & B" },
        { "Trailing &", QChar(), "Trailing " },
        { "", QChar(), "" },
    };
    for (const Row& r : rows) {
        const QString text = QString::fromUtf8(r.text);
        EXPECT_EQ(AccessKeys::Mnemonic(text), r.key) << r.text;
        EXPECT_EQ(AccessKeys::PlainCaption(text), QString::fromUtf8(r.plain)) << r.text;
    }
    // The mark goes before the shown character; a literal '&' stays one.
    EXPECT_EQ(
        AccessKeys::WithMnemonicAt(QStringLiteral("Copy && paste"), 7), QStringLiteral("Copy && &paste"));
    EXPECT_EQ(AccessKeys::WithMnemonicAt(QStringLiteral("&Open file"), 5), QStringLiteral("Open &file"));
}

// A window of captions that clash: the same first letters, a key named
// twice, a label with and one without a control, a literal '&'.
struct TClashWindow {
    QWidget Window;
    QPushButton* Start = new QPushButton(QStringLiteral("Start"), &Window);
    QPushButton* Stop = new QPushButton(QStringLiteral("Stop"), &Window);
    QPushButton* Save = new QPushButton(QStringLiteral("&Save"), &Window);
    QCheckBox* Silent = new QCheckBox(QStringLiteral("&Silent"), &Window);
    QLabel* Name = new QLabel(QStringLiteral("Name:"), &Window);
    QLineEdit* Edit = new QLineEdit(&Window);
    QLabel* Path = new QLabel(QStringLiteral("/home/user/Names"), &Window);
    QGroupBox* Group = new QGroupBox(QStringLiteral("Sizes && times"), &Window);
    QPushButton* Dots = new QPushButton(QStringLiteral("..."), &Window);

    TClashWindow()
    {
        auto* l = new QVBoxLayout(&Window);
        for (QWidget* w :
            std::initializer_list<QWidget*> { Start, Stop, Save, Silent, Name, Edit, Path, Group, Dots })
            l->addWidget(w);
        Name->setBuddy(Edit);
    }
};

TEST(AccessKeys, EveryCaptionGetsALetterOfItsOwn)
{
    TClashWindow w;
    AccessKeys::Assign(&w.Window);
    // The first key named keeps it; the second gives it up.
    EXPECT_EQ(w.Save->text(), QStringLiteral("&Save"));
    EXPECT_EQ(AccessKeys::PlainCaption(w.Silent->text()), QStringLiteral("Silent"));
    QString keys;
    for (const QString& t : { w.Start->text(), w.Stop->text(), w.Save->text(), w.Silent->text(),
             w.Name->text(), w.Group->title() }) {
        const QChar k = AccessKeys::Mnemonic(t);
        ASSERT_FALSE(k.isNull()) << t.toStdString();
        EXPECT_FALSE(keys.contains(k)) << t.toStdString();
        keys += k;
    }
    // Word starts first, then the other letters; a literal '&' stays one.
    EXPECT_EQ(w.Start->text(), QStringLiteral("S&tart"));
    EXPECT_EQ(w.Stop->text(), QStringLiteral("St&op"));
    EXPECT_EQ(w.Group->title(), QStringLiteral("Si&zes && times"));
    // Data and captions without letters stay as they are.
    EXPECT_EQ(w.Path->text(), QStringLiteral("/home/user/Names"));
    EXPECT_EQ(w.Dots->text(), QStringLiteral("..."));

    // Running again changes nothing.
    const QString stop = w.Stop->text();
    AccessKeys::Assign(&w.Window);
    EXPECT_EQ(w.Stop->text(), stop);
}

TEST(AccessKeys, MoreCaptionsThanLettersGetAFreeKeyAfterThem)
{
    QWidget window;
    auto* l = new QVBoxLayout(&window);
    for (char c = 'A'; c <= 'Z'; ++c)
        l->addWidget(new QPushButton(QString(QChar(c)), &window));
    auto* last = new QPushButton(QStringLiteral("Zoo && more"), &window);
    l->addWidget(last);
    AccessKeys::Assign(&window);
    EXPECT_EQ(last->text(), QStringLiteral("Zoo && more (&0)"));
    // Given again, it stays as it is and does not grow.
    AccessKeys::Assign(&window);
    EXPECT_EQ(last->text(), QStringLiteral("Zoo && more (&0)"));
}

TEST(AccessKeys, HiddenControlsOptedOutAndOtherWindowsAreLeftAlone)
{
    QWidget window;
    auto* shown = new QPushButton(QStringLiteral("Open"), &window);
    auto* hidden = new QPushButton(QStringLiteral("Options"), &window);
    hidden->hide();
    auto* data = new QPushButton(QStringLiteral("Profile one"), &window);
    data->setProperty(AccessKeys::NoAccessKey, true);
    QDialog child(&window);
    auto* inner = new QPushButton(QStringLiteral("Inner"), &child);
    AccessKeys::Assign(&window);
    EXPECT_EQ(shown->text(), QStringLiteral("&Open"));
    EXPECT_EQ(hidden->text(), QStringLiteral("Options"));
    EXPECT_EQ(data->text(), QStringLiteral("Profile one"));
    EXPECT_EQ(inner->text(), QStringLiteral("Inner"));
}

TEST(AccessKeys, PagesShownApartMayShareButNotWithWhatSurroundsThem)
{
    QWidget window;
    auto* l = new QVBoxLayout(&window);
    auto* close = new QPushButton(QStringLiteral("Close"), &window);
    auto* tabs = new QTabWidget(&window);
    auto* first = new QWidget;
    auto* second = new QWidget;
    auto* copy = new QPushButton(QStringLiteral("Copy"), first);
    auto* cut = new QPushButton(QStringLiteral("Cut"), second);
    tabs->addTab(first, QStringLiteral("General"));
    tabs->addTab(second, QStringLiteral("Gear"));
    l->addWidget(close);
    l->addWidget(tabs);
    AccessKeys::Assign(&window);
    EXPECT_EQ(close->text(), QStringLiteral("&Close"));
    // Both pages take 'u': 'c' is the window's, and they never show together.
    EXPECT_EQ(copy->text(), QStringLiteral("C&opy"));
    EXPECT_EQ(cut->text(), QStringLiteral("C&ut"));
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("&General"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("G&ear"));
}

TEST(AccessKeys, InstalledKeysFollowWhatAWindowShows)
{
    const TAccessKeysInstalled keys;
    QWidget window;
    auto* l = new QVBoxLayout(&window);
    auto* apply = new QPushButton(QStringLiteral("Apply"), &window);
    auto* all = new QPushButton(QStringLiteral("All"), &window);
    all->hide();
    l->addWidget(apply);
    l->addWidget(all);
    ExpectAccessKeys(&window, QStringLiteral("window"));
    EXPECT_EQ(apply->text(), QStringLiteral("&Apply"));
    // Shown later, it gets a key of its own.
    all->show();
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    EXPECT_EQ(all->text(), QStringLiteral("A&ll"));
}

// The dialogs of the kit, each as it opens, in English and in German.
TEST(AccessKeys, DialogKitWindowsInBothLanguages)
{
    // Installed before anything shows, as the programs do.
    const TAccessKeysInstalled keys;
    using TMake = std::function<std::unique_ptr<QWidget>()>;
    const QList<std::pair<const char*, TMake>> dialogs = {
        { "message", [] { return std::make_unique<TShowMsgDialog>(); } },
        { "new password", [] { return std::make_unique<TNewPwdDialog>(); } },
        { "history list", [] { return std::make_unique<TEditHistListDialog>(); } },
        { "password", [] { return std::make_unique<TPasswordDialog>(); } },
        { "input string", [] { return std::make_unique<TInputStringDialog>(); } },
        { "select from list", [] { return std::make_unique<TSelectFromListDialog>(); } },
        { "folder", [] { return std::make_unique<TShellDirDialog>(); } },
        { "input text", [] { return std::make_unique<TInputTextDialog>(); } },
        { "placeholders", [] { return std::make_unique<TPlaceHolderDialog>(); } },
        { "find", [] { return std::make_unique<TFindDialog>(nullptr); } },
        { "text viewer", [] { return std::make_unique<TShowTextDialog>(); } },
        { "memo", [] { return std::make_unique<TMemoDialog>(); } },
        { "characters", [] { return std::make_unique<TCharTableDialog>(); } },
        { "status", [] { return std::make_unique<TStatusWindow>(); } },
    };
    for (const QString& lang : AccessKeyLanguageCodes) {
        const TAccessKeyLanguage language(QStringLiteral("LvRestore"), lang);
        for (const auto& [name, make] : dialogs) {
            const std::unique_ptr<QWidget> d = make();
            ExpectAccessKeys(d.get(), lang + u' ' + QString::fromUtf8(name));
        }
        // The choice dialog's buttons are made for each question.
        TSelectDialog select;
        WhenModal([&](QWidget* w) {
            ExpectAccessKeys(w, lang + QStringLiteral(" select"));
            w->close();
        });
        select.Execute(DefaultDialogPos, QStringLiteral("Title"), QStringLiteral("Which one?"),
            mtConfirmation, 0, { QStringLiteral("Keep"), QStringLiteral("Replace") },
            QStringLiteral("Do not ask again"), 0, 0, QString());
    }
}

} // namespace
