/*
 * Shows modal Qt message boxes that return only when closed. Show builds a box with one OK button,
 * Error and Framework only pick its caption, and AskBeforeActing puts one action button beside
 * Cancel and reports whether the action was pressed.
 */
#include "CMessageBox.h"

#include <QCoreApplication>
#include <QPushButton>

namespace CMessageBox {

void Show(QWidget* parent, const QString& text, const QString& caption, QMessageBox::Icon icon)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    // The fixed object name lets test drivers find whichever box is open.
    box.setObjectName(QStringLiteral("messageBox"));
    box.exec();
}

void Error(QWidget* parent, const QString& text, QMessageBox::Icon icon)
{
    Show(parent, text, QStringLiteral("ERROR"), icon);
}

void Framework(QWidget* parent, const QString& text, QMessageBox::Icon icon)
{
    Show(parent, text, QCoreApplication::applicationName(), icon);
}

bool AskBeforeActing(QWidget* parent, const Question& question, const Action& action)
{
    QMessageBox box(question.icon, question.caption, question.text, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("messageBox"));
    if (!question.informativeText.isEmpty())
        box.setInformativeText(question.informativeText);
    QPushButton* act = box.addButton(action.text, action.role);
    act->setObjectName(action.objectName);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Enter, Escape and the close box all end on Cancel, so only a click on the action acts.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // Any answer but the action gives false.
    return box.clickedButton() == act;
}

} // namespace CMessageBox
