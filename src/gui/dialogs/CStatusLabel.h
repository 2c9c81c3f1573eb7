#pragma once

#include <QLabel>
#include <QString>

// A label whose text tells how something goes on: a run's progress, a
// study's state. Its accessible name says which control it is and stays the
// same; the text it shows is its accessible description, and every change
// of it is announced to assistive tools, so a screen reader hears the
// percentage, the time left or the end, not only the control's name.
class CStatusLabel : public QLabel
{
    Q_OBJECT

public:
    CStatusLabel(const QString& accessibleName, QWidget* parent = nullptr);

    // Shows `text` and announces it as the control's description.
    void SetStatus(const QString& text);
};
