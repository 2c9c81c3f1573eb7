/*
 * Formats the generic model's constants for the builder. Each value goes through FieldFigure and
 * is paired by index with its name from kConstantNames and its unit from kConstantUnits.
 */
#include "BuilderTexts.h"

#include "NumberText.h"

#include <QStringList>

namespace battsim::lab {

namespace {

QString Unit(std::size_t index)
{
    // at() checks the index against the table instead of reading past it.
    return QString::fromUtf8(kConstantUnits.at(index).data(), static_cast<qsizetype>(kConstantUnits.at(index).size()));
}

QString Name(std::size_t index)
{
    return QString::fromUtf8(kConstantNames.at(index).data(), static_cast<qsizetype>(kConstantNames.at(index).size()));
}

} // namespace

QString FieldFigure(double value)
{
    return QString::fromStdString(FormatG(value, 6));
}

QString ConstantLine(std::size_t index, double value)
{
    return QStringLiteral("%1 = %2 %3").arg(Name(index), FieldFigure(value), Unit(index));
}

QString ConstantsText(const GenericConstants& constants)
{
    const auto values = constants.Values();
    QStringList lines;
    for (std::size_t k = 0; k < values.size(); ++k)
        lines << ConstantLine(k, values[k]);
    return lines.join(QLatin1Char('\n'));
}

QString FittedValueText(std::size_t index, double value, double standardError)
{
    // The unit (%2) appears after both the value and its error. The error keeps two significant
    // digits, the value six.
    return QStringLiteral("%1 %2 \u00b1 %3 %2")
        .arg(FieldFigure(value), Unit(index), QString::fromStdString(FormatG(standardError, 2)));
}

} // namespace battsim::lab
