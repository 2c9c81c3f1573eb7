/*
 * Builds the question asked before tables are exported, which covers a study that has not ended
 * and files already in the folder. Also builds the notice shown when no run has ended.
 */
#include "ExportQuestion.h"

#include "CMessageBox.h"

#include <QDir>

// Joins names as prose: none gives an empty string, one gives itself, and a, b, c give "a, b and
// c".
QString Enumeration(const QStringList& names)
{
    if (names.size() <= 1)
        return names.join(QString());
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
}

bool AgreeToReplace(QWidget* parent, const QString& caption, const QString& folder, const QStringList& existing,
                    std::size_t ended, std::size_t runs, const QString& exported)
{
    const bool partial = ended < runs;
    // With nothing to replace and every run ended, no question is needed.
    if (existing.isEmpty() && !partial)
        return true;
    QStringList said;
    // With 2 of 5 runs ended, the text reads "only the 2 of its 5 runs".
    if (partial)
        said << QStringLiteral("The study has not ended: %1 will hold only the %2 of its %3 runs that have ended so "
                               "far.")
                    .arg(exported)
                    .arg(ended)
                    .arg(runs);
    if (!existing.isEmpty())
        said << (existing.size() == 1 ? QStringLiteral("%1 already exists in %2. Replace it?")
                                      : QStringLiteral("%1 already exist in %2. Replace them?"))
                    .arg(Enumeration(existing), QDir::toNativeSeparators(folder));
    else
        said << QStringLiteral("Export them now?");
    // Replacing files uses a Replace button with the destructive role; otherwise the button is
    // Export, with the accept role.
    const CMessageBox::Action go = existing.isEmpty()
        ? CMessageBox::Action{QStringLiteral("&Export"), QStringLiteral("export"), QMessageBox::AcceptRole}
        : CMessageBox::Action{QStringLiteral("&Replace"), QStringLiteral("replace"), QMessageBox::DestructiveRole};
    return CMessageBox::AskBeforeActing(parent, {QMessageBox::Question, caption, said.join(QLatin1Char(' ')), QString()},
                                        go);
}

void SayNothingToExport(QWidget* parent, const QString& caption, const QString& action)
{
    CMessageBox::Show(parent,
                      QStringLiteral("No run of the study has ended yet, so there is nothing to export. %1 when the "
                                     "first runs have ended.")
                          .arg(action),
                      caption, QMessageBox::Information);
}
