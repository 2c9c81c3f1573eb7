#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>

class QWidget;

// "a", "a and b", "a, b and c".
QString Enumeration(const QStringList& names);

// Whether an export into `folder` may go on: asks once, naming the files
// already there that it would replace (`existing`), and saying when the
// study has not ended that only the `ended` of its `runs` runs that have
// are exported. True without asking when there is neither.
bool AgreeToReplace(QWidget* parent, const QString& caption, const QString& folder, const QStringList& existing,
                    std::size_t ended, std::size_t runs);
