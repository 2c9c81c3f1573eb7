#pragma once

#include "CTemplateDialog.h"

namespace battsim {
class CBatteryModel;
class CModelCatalog;
}

class QLabel;
class QListWidget;

// "Battary model selection" (template 130): lists the catalogue's models;
// picks one with OK, adds, edits and removes entries in memory. Line i of
// the list is always entry i of the catalogue. While the list is empty
// because the catalogue's file is not there (a first start in a new folder),
// a hint in the list says where the sample catalogue to copy is.
class CModelSelectDlg final : public CTemplateDialog
{
    Q_OBJECT

public:
    CModelSelectDlg(QWidget* parent, battsim::CModelCatalog* catalog);

    // The entry chosen with OK; read only after the dialog ended with OK.
    battsim::CBatteryModel* m_pSelected = nullptr;

signals:
    // Emitted just before an entry is removed from the catalogue and deleted.
    void entryDeleting(const battsim::CBatteryModel* entry);

protected:
    void OnInitDialog() override;
    void OnOK() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnNewModel();
    void OnEditModel();
    void OnDeleteModel();
    int SelectedLine() const;
    void UpdateSampleHint();

    battsim::CModelCatalog* m_pCatalog;
    QListWidget* m_listModels;
    QLabel* m_pSampleHint;
};
