#pragma once

#include <QString>

#include <optional>
#include <string>

class QGridLayout;
class QLabel;
class QLineEdit;

namespace battsim::lab {

// A finite number as the user types it (surrounding blanks allowed, a sign
// in front); the decimal point is a point whatever the locale.
std::optional<double> ParseNumber(const std::string& text);

// A positive finite number as the user types it (surrounding blanks
// allowed); the decimal point is a point whatever the locale.
std::optional<double> ParsePositive(const std::string& text);

// A positive finite number; the decimal point is a point whatever the locale.
// `value` is left alone when the text is not one.
bool ReadPositive(const QString& text, double* value);

// A time step in seconds: positive and no longer than `hours`.
bool ReadTimeStep(const QString& text, double hours, double* seconds);

// What the time step of a study or constant power run is, for its field.
QString TimeStepToolTip();

// A number as the fields show it ("%g").
QString Shown(double value);

// A labelled line edit in `row` of `grid`: the label names it for
// assistive tools and is its buddy.
QLineEdit* AddLabelledField(QGridLayout* grid, const QString& label, const QString& name, int row);

// The hidden red label that tells why a field was refused.
QLabel* NewFieldErrorLabel();

// Shows `why` in `errorLabel` and puts the focus on `field`, its text
// selected.
void ShowFieldError(QLabel* errorLabel, QLineEdit* field, const QString& why);

} // namespace battsim::lab
