// The error-action choice, driven headless by its controls.
#include "ErrorActionDlg.h"

#include "DialogTestSupport.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// The boxes' states as a mask, bit by bit.
std::int32_t shown(QWidget* W)
{
    std::int32_t m = 0;
    for (std::int32_t bit : { 1, 2, 4, 8, 16 })
        if (Child<QCheckBox>(W, ("cbErr" + std::to_string(bit)).c_str())->isChecked())
            m |= bit;
    return m;
}

} // namespace

TEST(ErrorActionDlg, ShowsAndReturnsTheMask)
{
    const struct {
        std::int32_t in;
        std::int32_t shows;
        std::function<void(QWidget*)> change;
        bool ok;
        std::int32_t out;
    } rows[] = {
        // 5: "Task file not found" and "Source directory not found".
        { 5, 5, [](QWidget*) {}, true, 5 },
        // Bits the dialog does not know are neither shown nor returned.
        { 0x7FFFFF65, 5, [](QWidget*) {}, true, 5 },
        { 5, 5, [](QWidget* w) { Child<QCheckBox>(w, "cbErr16")->click(); }, true, 21 },
        { 31, 31, [](QWidget* w) { Child<QCheckBox>(w, "cbErr1")->click(); }, true, 30 },
        // Cancel leaves the mask as it was, unknown bits included.
        { 0x105, 5, [](QWidget* w) { Child<QCheckBox>(w, "cbErr2")->click(); }, false, 0x105 },
    };
    for (const auto& r : rows) {
        std::int32_t mask = r.in;
        QString title;
        WhenModal([&](QWidget* w) {
            EXPECT_EQ(shown(w), r.shows) << r.in;
            title = Child<QGroupBox>(w, "gbSettings")->title();
            r.change(w);
            Child<QPushButton>(w, r.ok ? "OKBtn" : "CancelBtn")->click();
        });
        EXPECT_EQ(EditErrorActions(QPoint(-1, -1), QStringLiteral("Shutdown"), mask), r.ok) << r.in;
        EXPECT_EQ(mask, r.out) << r.in;
        EXPECT_EQ(title, QStringLiteral("No Shutdown on these errors"));
    }
}
