#pragma once

#include "BuiltConstants.h"

#include <QWidget>

#include <optional>

class CBuiltEntryFields;
class CCurveFitTab;
class CDatasheetTab;
class CStatusLabel;
class ILabHost;
class QPushButton;
class QTabWidget;

// Tool > Battery builder: a window that builds a cell on the generic
// battery model and adds it to the catalogue, from three points of a
// datasheet curve (CDatasheetTab) or fitted to measured curves
// (CCurveFitTab). Below the two tabs the catalogue entry (CBuiltEntryFields:
// name, model files, EMIN, EMAX, IRAT, CAPACITY, proposed by the tab shown)
// and "Add to catalogue", which adds the model the tab shown has built
// (CatalogAddition) and says in the status line how that ended. The inputs
// are no document: closing the window asks nothing. It reaches the main
// window only through ILabHost.
class CBatteryBuilderDlg final : public QWidget
{
    Q_OBJECT

public:
    explicit CBatteryBuilderDlg(ILabHost* host, QWidget* parent = nullptr);

    // Adds the model of the tab shown to the catalogue, as the button does.
    void AddToCatalog();

    QTabWidget* Tabs() const { return m_tabs; }
    CDatasheetTab* DatasheetTab() const { return m_datasheet; }
    CCurveFitTab* FitTab() const { return m_fit; }
    CBuiltEntryFields* EntryFields() const { return m_entry; }
    QPushButton* AddButton() const { return m_btnAdd; }
    CStatusLabel* StatusLabel() const { return m_status; }

private:
    // What the tab shown has built, or nullopt.
    std::optional<BuiltConstants> ShownBuilt() const;
    // The tab shown, or what it built, changed: its proposals fill the entry
    // and Add follows whether it has built a model.
    void FollowShownTab();

    ILabHost* m_host;
    QTabWidget* m_tabs = nullptr;
    CDatasheetTab* m_datasheet = nullptr;
    CCurveFitTab* m_fit = nullptr;
    CBuiltEntryFields* m_entry = nullptr;
    CStatusLabel* m_status = nullptr;
    QPushButton* m_btnAdd = nullptr;
};
