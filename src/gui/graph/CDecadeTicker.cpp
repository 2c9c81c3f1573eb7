/*
 * Works out where the ticks of a logarithmic axis go and feeds them to QCustomPlot. DecadeTicks
 * asks Multiples for ever denser sets of decade multiples until at least two fall in the range. If
 * even every whole multiple gives fewer than two, it falls back to RoundFigures.
 * CDecadeTicker::generate hands the result to the axis as ticks, sub-ticks and labels, and
 * MakeDecadeAxis fits that ticker to an axis.
 */
#include "CDecadeTicker.h"

#include <algorithm>
#include <cmath>

namespace {

// The multiples `factors` of every decade from the one at or below `lower`
// up to `upper`, those within the range.
std::vector<double> Multiples(double lower, double upper, std::initializer_list<int> factors)
{
    std::vector<double> ticks;
    // Flooring the logarithm starts at the decade at or below `lower`: for 0.3, log10 is about
    // -0.52, which gives exponent -1 and decade 0.1, so 3 x 0.1 can still be kept.
    const int first = static_cast<int>(std::floor(std::log10(lower)));
    const int last = static_cast<int>(std::floor(std::log10(upper)));
    for (int exponent = first; exponent <= last; ++exponent) {
        const double decade = std::pow(10.0, exponent);
        for (const int factor : factors) {
            const double tick = factor * decade;
            // A relative tolerance keeps 0.3 (3 x 0.1) at the range's end.
            if (tick >= lower * (1.0 - 1e-12) && tick <= upper * (1.0 + 1e-12))
                ticks.push_back(tick);
        }
    }
    return ticks;
}

// Round figures evenly spaced through a narrow range: about five.
std::vector<double> RoundFigures(double lower, double upper)
{
    // A quarter of the span gives about five ticks. For 2.1 to 2.6, rough is 0.125 and magnitude
    // is 0.1, so the step becomes 0.2 and the ticks are 2.2, 2.4 and 2.6.
    const double rough = (upper - lower) / 4.0;
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step = magnitude;
    for (const double nice : {1.0, 2.0, 5.0, 10.0}) {
        step = nice * magnitude;
        if (step >= rough)
            break;
    }
    std::vector<double> ticks;
    for (double tick = std::ceil(lower / step) * step; tick <= upper * (1.0 + 1e-12); tick += step)
        ticks.push_back(tick);
    return ticks;
}

} // namespace

LogAxisTicks DecadeTicks(double lower, double upper)
{
    LogAxisTicks ticks;
    // Ranges that are not positive, not increasing or not finite get no ticks; a NaN `lower` also
    // fails the first test.
    if (!(lower > 0.0) || !(upper > lower) || !std::isfinite(upper))
        return ticks;
    ticks.labelled = Multiples(lower, upper, {1});
    // Each set is tried only when the sparser one has too few labels. For 1 to 50, plain decades
    // give only 1 and 10, so 1, 2, 5, 10, 20 and 50 are labelled.
    if (ticks.labelled.size() < 3)
        ticks.labelled = Multiples(lower, upper, {1, 2, 5});
    if (ticks.labelled.size() < 2)
        ticks.labelled = Multiples(lower, upper, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    if (ticks.labelled.size() < 2) {
        ticks.labelled = RoundFigures(lower, upper);
        return ticks;
    }
    // Every other multiple becomes a minor tick. For 1 to 50 that is 3, 4, 6, 7, 8, 9, 30 and 40.
    for (const double tick : Multiples(lower, upper, {2, 3, 4, 5, 6, 7, 8, 9})) {
        const bool labelled = std::any_of(ticks.labelled.begin(), ticks.labelled.end(),
                                          [tick](double label) { return std::fabs(label - tick) <= 1e-9 * tick; });
        if (!labelled)
            ticks.minor.push_back(tick);
    }
    return ticks;
}

void CDecadeTicker::generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                             QVector<double>& ticks, QVector<double>* subTicks, QVector<QString>* tickLabels)
{
    const LogAxisTicks decade = DecadeTicks(range.lower, range.upper);
    ticks = QVector<double>(decade.labelled.begin(), decade.labelled.end());
    if (subTicks)
        *subTicks = QVector<double>(decade.minor.begin(), decade.minor.end());
    if (tickLabels)
        *tickLabels = createLabelVector(ticks, locale, formatChar, precision);
}

QString CDecadeTicker::getTickLabel(double tick, const QLocale& locale, QChar formatChar, int precision)
{
    Q_UNUSED(locale);
    Q_UNUSED(formatChar);
    Q_UNUSED(precision);
    // 0.1, 1, 10, 1000 and 20000 as they are; the scientific form only
    // beyond a million or below a ten-thousandth.
    return QString::number(tick, 'g', 7);
}

void MakeDecadeAxis(QCPAxis* axis)
{
    axis->setScaleType(QCPAxis::stLogarithmic);
    // The axis keeps the shared pointer, so the ticker lives as long as the axis uses it.
    axis->setTicker(QSharedPointer<CDecadeTicker>::create());
}
