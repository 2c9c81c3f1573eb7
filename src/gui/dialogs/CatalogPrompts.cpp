/*
 * Saves the model catalogue and settles the case where its file was changed by another program.
 * SaveModelList first saves in a mode that refuses when the file changed on disk. On that refusal
 * it asks the user, then either reloads the file, gives up, or saves again in overwrite mode. Any
 * result other than Saved ends in an error box with the catalogue's error text.
 * ShowCatalogLoadNotice reports what the last load found, both on its own and right after a
 * reload.
 */
#include "CatalogPrompts.h"

#include "CDataExchange.h"
#include "CMessageBox.h"
#include "ModelCatalog.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include <optional>

namespace battsim {

namespace {

enum class Choice { Reload, Overwrite, Cancel };

QString FileText(const std::string& text)
{
    return CDataExchange::TextForBytes(text);
}

// The catalogue path as the user knows it: "./models.md" is "models.md".
QString PathText(const std::string& path)
{
    // Only a leading "./" is cut, since rfind from position 0 tests the prefix: "./models.md"
    // shows as "models.md", and "data/./models.md" is left as it is.
    return FileText(path.rfind("./", 0) == 0 ? path.substr(2) : path);
}

Choice AskAboutChangedFile(QWidget* parent, const CModelCatalog& catalog)
{
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                    QStringLiteral("The model list %1 was changed by another program after this window read it.")
                        .arg(PathText(catalog.Path())),
                    QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setInformativeText(QStringLiteral(
        "Reload: read the file again and show its models. The changes made in this window since the "
        "list was read or last saved are lost.\n\n"
        "Save anyway: write this window's models over the file. The other program's changes to the "
        "models are lost.\n\n"
        "Cancel: change nothing for now."));
    QPushButton* reload = box.addButton(QStringLiteral("&Reload"), QMessageBox::AcceptRole);
    QPushButton* overwrite = box.addButton(QStringLiteral("&Save anyway"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    reload->setObjectName(QStringLiteral("reload"));
    overwrite->setObjectName(QStringLiteral("saveAnyway"));
    // Cancel is both the default and the escape button, so Enter or Esc changes nothing; any way
    // out other than the two named buttons ends as Cancel.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == reload)
        return Choice::Reload;
    if (box.clickedButton() == overwrite)
        return Choice::Overwrite;
    return Choice::Cancel;
}

void Reload(QWidget* parent, CModelCatalog& catalog, CBatteryModel** selected)
{
    // The selected model is copied before the reload so it can be matched by its texts afterwards;
    // *selected stays null when nothing was selected or no reloaded entry matches.
    std::optional<CBatteryModel> kept;
    if (*selected)
        kept = **selected;
    *selected = nullptr;
    catalog.Reload();
    if (kept)
        *selected = catalog.FindSameTexts(*kept);
    // A reload can find problems in the file, so they are reported straight away.
    ShowCatalogLoadNotice(parent, catalog);
}

} // namespace

ModelListSave SaveModelList(QWidget* parent, CModelCatalog& catalog, CBatteryModel** selected)
{
    std::string error;
    // This first attempt refuses to write when the file changed since this window read or last
    // saved it, so another program's changes are never overwritten without asking.
    CModelCatalog::SaveResult result = catalog.Save(CModelCatalog::SaveMode::UnlessChangedOnDisk, &error);
    if (result == CModelCatalog::SaveResult::ChangedOnDisk) {
        switch (AskAboutChangedFile(parent, catalog)) {
        case Choice::Reload:
            Reload(parent, catalog, selected);
            return ModelListSave::Reloaded;
        case Choice::Cancel:
            return ModelListSave::Cancelled;
        case Choice::Overwrite:
            // The text left by the refused first save is dropped, so an error box reports only the
            // overwrite's failure.
            error.clear();
            result = catalog.Save(CModelCatalog::SaveMode::Overwrite, &error);
            break;
        }
    }
    // Reached when the first save did not report a changed file, or after the overwrite; any
    // result other than Saved is shown as a failure.
    if (result == CModelCatalog::SaveResult::Saved)
        return ModelListSave::Saved;
    CMessageBox::Error(parent, QStringLiteral("The model list could not be saved.\n\n%1").arg(FileText(error)));
    return ModelListSave::Failed;
}

void ShowCatalogLoadNotice(QWidget* parent, const CModelCatalog& catalog)
{
    if (!catalog.LoadNotice().empty())
        CMessageBox::Framework(parent, FileText(catalog.LoadNotice()), QMessageBox::Warning);
}

} // namespace battsim
