#pragma once
// Access keys (the underlined letter of a caption, Alt+letter): every
// captioned control of a window gets one, unique within what the window
// shows at a time, in whatever language the captions are. A letter that a
// caption names itself ('&') is kept; the others are chosen from the
// caption, first letters of words first, so translated captions need no
// hand-picked letters.
#include <QChar>
#include <QList>
#include <QString>

class QWidget;

namespace AccessKeys {

// The property that keeps a control (a button showing user data) out of the
// choice: set it to true.
inline constexpr char NoAccessKey[] = "lvNoAccessKey";

// A control that takes an access key: a button, check box or radio button
// with a caption, a group box's title, a label that names a buddy, or a tab
// (Tab is its index in the tab bar Control, else -1).
struct TCaptioned {
    QWidget* Control = nullptr;
    int Tab = -1;
    QString Text;
};

// The captioned controls of Window (not of windows of its own inside it)
// that are not hidden, a page of a stack that is not current included.
QList<TCaptioned> CaptionedControls(QWidget* Window);
// Of those, the ones a person sees now.
QList<TCaptioned> VisibleCaptionedControls(QWidget* Window);

// The access key of Text in lower case ('&' before it; "&&" is a literal
// '&'); a null QChar when there is none.
QChar Mnemonic(const QString& Text);
// Text without its access-key marks, as it reads elsewhere (a title, a
// message).
QString PlainCaption(const QString& Text);
// Text with the access key at the shown character Pos of PlainCaption(Text).
QString WithMnemonicAt(const QString& Text, int Pos);

// Gives every captioned control of Window an access key where it has none
// or shares one with a control shown beside it. Letters run out only in a
// window of more captions than letters; such a control stays without one.
void Assign(QWidget* Window);

// From now on every window of the application gets its access keys each
// time it is shown or activated; Remove ends that.
void Install();
void Remove();
bool Installed();

} // namespace AccessKeys
