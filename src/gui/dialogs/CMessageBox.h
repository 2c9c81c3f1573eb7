#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// Modal message boxes in the program's two styles: the system's own
// ("ERROR" caption) and the framework's (the application name as caption).
namespace CMessageBox {

// Shows a box owned by `parent` and returns when it is closed.
void Show(QWidget* parent, const QString& text, const QString& caption, QMessageBox::Icon icon);

// "ERROR" caption.
void Error(QWidget* parent, const QString& text, QMessageBox::Icon icon = QMessageBox::Critical);

// The application name as caption.
void Framework(QWidget* parent, const QString& text, QMessageBox::Icon icon);

// A question before something that may be lost: the box offers one action
// beside Cancel, which is the default and the Escape button.
struct Question
{
    QMessageBox::Icon icon = QMessageBox::Question;
    QString caption;
    QString text;
    QString informativeText; // what each answer does; may be empty
};
struct Action
{
    QString text;       // with its mnemonic, "&Replace"
    QString objectName; // for test drivers, "replace"
    QMessageBox::ButtonRole role = QMessageBox::DestructiveRole;
};

// True when the user chose `action`.
bool AskBeforeActing(QWidget* parent, const Question& question, const Action& action);

} // namespace CMessageBox
