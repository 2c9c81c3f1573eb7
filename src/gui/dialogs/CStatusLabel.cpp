#include "CStatusLabel.h"

#include <QAccessible>

CStatusLabel::CStatusLabel(const QString& accessibleName, QWidget* parent)
    : QLabel(parent)
{
    setAccessibleName(accessibleName);
}

void CStatusLabel::SetStatus(const QString& text)
{
    if (text == this->text() && text == accessibleDescription())
        return;
    setText(text);
    // A label with a name of its own tells no one that its text changed.
    setAccessibleDescription(text);
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}
