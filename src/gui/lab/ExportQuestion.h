#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>

class QWidget;

// "a", "a and b", "a, b and c".
QString Enumeration(const QStringList& names);

// Whether an export into `folder` may go on: asks once, naming the files
// already there that it would replace (`existing`), and saying when the
// study has not ended that `exported` ("the tables") will hold only the
// `ended` of its `runs` runs that have. True without asking when there is
// neither.
bool AgreeToReplace(QWidget* parent, const QString& caption, const QString& folder, const QStringList& existing,
                    std::size_t ended, std::size_t runs, const QString& exported);

// Says that no run has ended, so there is nothing to export yet; `action`
// names the export ("Export the tables").
void SayNothingToExport(QWidget* parent, const QString& caption, const QString& action);
