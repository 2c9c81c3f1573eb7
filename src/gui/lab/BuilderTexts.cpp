#include "BuilderTexts.h"

#include "NumberText.h"

#include <QStringList>

#include <cmath>

namespace battsim::lab {

namespace {

QString Unit(std::size_t index)
{
    return QString::fromUtf8(kConstantUnits.at(index).data(), static_cast<qsizetype>(kConstantUnits.at(index).size()));
}

QString Name(std::size_t index)
{
    return QString::fromUtf8(kConstantNames.at(index).data(), static_cast<qsizetype>(kConstantNames.at(index).size()));
}

// "A", "A and B", "A, B and C".
QString Listed(const QStringList& items)
{
    if (items.size() <= 1)
        return items.join(QString());
    return QStringList(items.mid(0, items.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" and ")
        + items.back();
}

// Closer than this (V), a point counts as met.
constexpr double kMetVolts = 0.05e-3;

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
    return QStringLiteral("%1 %2 \u00b1 %3 %2")
        .arg(FieldFigure(value), Unit(index), QString::fromStdString(FormatG(standardError, 2)));
}

QString MissesSentence(const DatasheetMisses& misses)
{
    const struct
    {
        const char* name;
        double volts;
    } points[] = {{"Vfull", misses.full}, {"Vexp", misses.exp}, {"Vnom", misses.nom}};
    QStringList met;
    QStringList passed;
    for (const auto& point : points) {
        if (std::abs(point.volts) < kMetVolts) {
            met << QString::fromLatin1(point.name);
            continue;
        }
        passed << QStringLiteral("%1 mV %2 %3")
                      .arg(QString::fromStdString(FormatFixed(std::abs(point.volts) * 1e3, 1)),
                           point.volts > 0 ? QStringLiteral("above") : QStringLiteral("below"),
                           QString::fromLatin1(point.name));
    }
    if (passed.isEmpty())
        return QStringLiteral("The curve meets %1.").arg(Listed(met));
    if (met.isEmpty())
        return QStringLiteral("The curve passes %1.").arg(Listed(passed));
    return QStringLiteral("The curve meets %1; it passes %2.").arg(Listed(met), Listed(passed));
}

} // namespace battsim::lab
