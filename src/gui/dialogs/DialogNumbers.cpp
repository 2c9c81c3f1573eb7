/*
 * Number parsing and small field helpers for the dialogs. ParseNumber does the parsing, and
 * ParsePositive, ReadPositive and ReadTimeStep each add one check on top of it. The remaining
 * functions build labelled edits and hidden red error labels. ShowFieldError later fills one of
 * those labels and returns the user to the field that was refused.
 */
#include "DialogNumbers.h"


#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace battsim::lab {

std::optional<double> ParseNumber(const std::string& text)
{
    // Only spaces and tabs are trimmed; an empty or all-blank text is refused just below.
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    if (first == std::string::npos)
        return std::nullopt;
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    // std::from_chars takes a leading minus but not a plus, so one plus is skipped here. It also
    // ignores the locale.
    if (*begin == '+')
        ++begin;
    double value = 0.0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // The whole trimmed text must be used and the value finite: " 2.5 " gives 2.5, but "2.5V" and
    // "inf" are refused.
    if (error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> ParsePositive(const std::string& text)
{
    const auto value = ParseNumber(text);
    // Zero is refused along with negative numbers.
    if (!value || *value <= 0.0)
        return std::nullopt;
    return value;
}


bool ReadPositive(const QString& text, double* value)
{
    const auto number = ParsePositive(text.toStdString());
    if (number)
        *value = *number;
    return number.has_value();
}

bool ReadTimeStep(const QString& text, double hours, double* seconds)
{
    double step = 0.0;
    // The step may not exceed the run's length in seconds: for 0.5 hours, 1800 is accepted and
    // 1801 refused; *seconds is untouched on refusal.
    if (!ReadPositive(text, &step) || step > hours * 3600.0)
        return false;
    *seconds = step;
    return true;
}

QString TimeStepToolTip()
{
    return QStringLiteral("The longest time between two points of the curve, in seconds. The simulator places the "
                          "points itself, closer together where the voltage changes fast, and never more than 10 s "
                          "apart, whatever the step.");
}

QString Shown(double value)
{
    char text[32];
    // "%g" keeps six significant digits: 0.25 shows as "0.25", 1234567 as "1.23457e+06".
    std::snprintf(text, sizeof text, "%g", value);
    return QString::fromLatin1(text);
}

QLineEdit* AddLabelledField(QGridLayout* grid, const QString& label, const QString& name, int row)
{
    auto* text = new QLabel(label);
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setAccessibleName(label);
    text->setBuddy(edit);
    grid->addWidget(text, row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

QLabel* NewFieldErrorLabel()
{
    auto* label = new QLabel;
    label->setStyleSheet(QStringLiteral("color: #b00000"));
    label->setWordWrap(true);
    // Stays hidden until ShowFieldError gives it a reason.
    label->hide();
    return label;
}

void ShowFieldError(QLabel* errorLabel, QLineEdit* field, const QString& why)
{
    errorLabel->setText(why);
    errorLabel->show();
    field->setFocus();
    field->selectAll();
}

} // namespace battsim::lab
