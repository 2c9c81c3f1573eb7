#pragma once

#include <QListWidget>

#include <vector>

// The catalogue entries a study may compare with its own, each with a check
// box: Space (or a click) checks the one with the focus. Its accessible name
// is "Compare with", as its label says.
class CCompareList final : public QListWidget
{
    Q_OBJECT

public:
    explicit CCompareList(QWidget* parent = nullptr);

    // Offers `names` (the entries other than the study's own), none checked.
    void Offer(const QStringList& names);
    // The offered entries checked now, as indices into the names offered.
    std::vector<int> Checked() const;
    // Checks the entries at `indices` (others unchecked).
    void SetChecked(const std::vector<int>& indices);
};
