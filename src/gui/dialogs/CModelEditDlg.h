#pragma once

#include "CTemplateDialog.h"
#include "ModelExtras.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

// "Add New Battery" (template 131): the five texts of one catalogue entry,
// with a file chooser for each path, its rated current and voltage limits,
// and the optional capacity, mass and simulator compatibility.
class CModelEditDlg final : public CTemplateDialog
{
    Q_OBJECT

public:
    // Shows a file chooser; returns the full path, or empty on Cancel.
    using FileChooser = std::function<QString(QWidget* owner, const QString& title, const QString& filter)>;

    explicit CModelEditDlg(QWidget* parent = nullptr);

    std::string m_strDescr;
    std::string m_strModelFile;
    std::string m_strName;
    std::string m_strOutputFile;
    std::string m_strParamFile;
    double m_dIrat = 1.0;
    double m_dEmax = 4.2;
    double m_dEmin = 3.0;
    // The optional keys: capacity and mass empty or positive, the
    // compatibility a short word or empty.
    battsim::CModelExtras m_extras;

    // "Name (pattern)#pattern#..." texts to the chooser's filter list: each
    // "#" ends a field, fields pair up as display name and pattern.
    static std::vector<std::pair<std::string, std::string>> PrepareFilter(const std::string& stored);
    static QString QtFilter(const std::string& stored);

    // Replaces the file dialogs of all three buttons; empty: the dialogs again.
    static void SetFileChooser(FileChooser chooser);

protected:
    void DoDataExchange(CDataExchange& dx) override;

private:
    void ExchangeOptionalNumber(CDataExchange& dx, int id, std::optional<double>& value, std::string& unread,
                                double maximum, const char* refusal);
    void Browse(int editId, const char* filter, const char* title, const FileChooser& dialog);
    void OnBrowseModelFile();
    void OnBrowseParamFile();
    void OnBrowseOutputFile();

    static FileChooser& Chooser();
};
