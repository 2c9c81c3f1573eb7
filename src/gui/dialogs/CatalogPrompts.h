#pragma once

class QWidget;

namespace battsim {

class CBatteryModel;
class CModelCatalog;

// How the "Save model list" command ended.
enum class ModelListSave {
    Saved,     // the file holds this window's list
    Reloaded,  // the list was read again from the file; the entries changed
    Cancelled, // the user left the file and the list as they were
    Failed,    // the user was told why nothing was written
};

// Saves the catalogue. When another program changed the file since this
// window read or last saved it, asks the user first: reload the file (this
// window's unsaved changes are lost), save anyway (the other program's
// changes to the models are lost), or cancel. After a reload, *selected
// points at the reloaded entry with the same texts, or is null when there is
// none. Failures are told in an "ERROR" box.
ModelListSave SaveModelList(QWidget* parent, CModelCatalog& catalog, CBatteryModel** selected);

// Tells the user, in a warning box, what the last load of the catalogue
// found amiss (see CModelCatalog::LoadNotice); does nothing when all was well.
void ShowCatalogLoadNotice(QWidget* parent, const CModelCatalog& catalog);

} // namespace battsim
