/*
 * A checkable list of names. Offer refills it; Checked and SetChecked translate between check
 * states and row indices, which match positions in the names last offered.
 */
#include "CCompareList.h"

#include <algorithm>

CCompareList::CCompareList(QWidget* parent)
    : QListWidget(parent)
{
    setObjectName(QStringLiteral("compareWith"));
    setAccessibleName(QStringLiteral("Compare with"));
    setToolTip(QStringLiteral("Check further catalogue entries to run with the same values and compare."));
    // Single selection keeps one current row; checking goes through each item's own check box.
    setSelectionMode(QAbstractItemView::SingleSelection);
    // A few rows tall: a long catalogue scrolls.
    setMaximumHeight(fontMetrics().height() * 6);
}

void CCompareList::Offer(const QStringList& names)
{
    clear();
    for (const QString& name : names) {
        auto* item = new QListWidgetItem(name, this);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    // A current row gives the keyboard a starting item, so Space can check it without a click
    // first.
    if (count() > 0)
        setCurrentRow(0);
}

std::vector<int> CCompareList::Checked() const
{
    std::vector<int> checked;
    for (int row = 0; row < count(); ++row) {
        if (item(row)->checkState() == Qt::Checked)
            checked.push_back(row);
    }
    return checked;
}

void CCompareList::SetChecked(const std::vector<int>& indices)
{
    for (int row = 0; row < count(); ++row) {
        // Only existing rows are visited, so indices that are out of range or repeated have no
        // effect.
        const bool on = std::find(indices.begin(), indices.end(), row) != indices.end();
        item(row)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
}
