/*
 * Reads and writes the user's run limits in QSettings. Loading starts from the defaults and
 * replaces each limit only when its stored text parses. Saving compares each limit with its
 * default in setting-text form. Values equal to their default are removed; the rest are written.
 */
#include "RunLimitsSettings.h"

#include <QSettings>

namespace {

const QString kMemoryKey = QStringLiteral("RunLimits/memory");
const QString kOutputKey = QStringLiteral("RunLimits/output");
const QString kQuietKey = QStringLiteral("RunLimits/quiet");

QSettings UserSettings()
{
    // Loading and saving both open the settings through this one function, so they always use the
    // same store.
    return QSettings(QStringLiteral("Vantellaris"), QStringLiteral("battsim"));
}

std::string Stored(const QSettings& settings, const QString& key)
{
    return settings.value(key).toString().toStdString();
}

void Keep(QSettings& settings, const QString& key, const std::string& value, const std::string& standard)
{
    // Comparing the setting texts means that any value whose text matches the default's is removed
    // rather than stored.
    if (value == standard)
        settings.remove(key);
    else
        settings.setValue(key, QString::fromStdString(value));
}

} // namespace

battsim::RunLimits LoadRunLimits()
{
    const QSettings settings = UserSettings();
    battsim::RunLimits limits = battsim::DefaultRunLimits();
    // An absent or unparsable entry leaves the default in place, so a bad stored value never
    // blocks loading.
    if (const auto memory = battsim::ParseByteSize(Stored(settings, kMemoryKey)))
        limits.memoryBytes = *memory;
    if (const auto output = battsim::ParseByteSize(Stored(settings, kOutputKey)))
        limits.outputBytes = *output;
    if (const auto quiet = battsim::ParseDuration(Stored(settings, kQuietKey)))
        limits.quietTime = *quiet;
    return limits;
}

void SaveRunLimits(const battsim::RunLimits& limits)
{
    QSettings settings = UserSettings();
    const battsim::RunLimits standard = battsim::DefaultRunLimits();
    Keep(settings, kMemoryKey, battsim::ByteSizeSetting(limits.memoryBytes),
         battsim::ByteSizeSetting(standard.memoryBytes));
    Keep(settings, kOutputKey, battsim::ByteSizeSetting(limits.outputBytes),
         battsim::ByteSizeSetting(standard.outputBytes));
    Keep(settings, kQuietKey, battsim::DurationSetting(limits.quietTime), battsim::DurationSetting(standard.quietTime));
}
