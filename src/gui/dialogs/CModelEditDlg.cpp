#include "CModelEditDlg.h"

#include "CDataExchange.h"
#include "DataExchangeRules.h"

#include <QFileDialog>

#include <cmath>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The largest capacity and mass a battery entry may have: a figure beyond
// them is a slip of the keyboard (a mass in grams, say).
constexpr double kMostAmpereHours = 100000.0;
constexpr double kMostKilograms = 1000.0;

constexpr const char* kCircuitFilter = "Circuit file (*.CIR)#*.CIR#All files (*.*)#*.*#";
constexpr const char* kParamFilter = "Parameter file (*.CIR)#*.CIR#All files (*.*)#*.*#";
constexpr const char* kOutputFilter = "Output file (*.FIG)#*.FIG#All files (*.*)#*.*#";

QString ChooseWithDialog(QWidget* owner, const QString& title, const QString& filter)
{
    return QFileDialog::getOpenFileName(owner, title, QString(), filter);
}

// The output file is written by the model's runs: a new model names a file
// that does not exist yet. Picking an existing one asks nothing, as no file
// is written here.
QString ChooseOutputWithDialog(QWidget* owner, const QString& title, const QString& filter)
{
    QFileDialog dialog(owner, title, QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix(QStringLiteral("FIG"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return QFileInfo(dialog.selectedFiles().front()).absoluteFilePath();
}

} // namespace

CModelEditDlg::CModelEditDlg(QWidget* parent)
    : CTemplateDialog(battsim::IDD_MODEL_EDIT, parent)
{
    connect(ControlAs<QPushButton>(1010), &QPushButton::clicked, this, &CModelEditDlg::OnBrowseModelFile);
    connect(ControlAs<QPushButton>(1011), &QPushButton::clicked, this, &CModelEditDlg::OnBrowseParamFile);
    connect(ControlAs<QPushButton>(1012), &QPushButton::clicked, this, &CModelEditDlg::OnBrowseOutputFile);
}

void CModelEditDlg::DoDataExchange(CDataExchange& dx)
{
    dx.Text(1004, m_strDescr);
    dx.Text(1006, m_strModelFile);
    dx.Text(1003, m_strName);
    dx.Text(1008, m_strOutputFile);
    dx.Text(1007, m_strParamFile);
    dx.Text(1020, m_dIrat);
    dx.MinMaxDouble(m_dIrat, -1e6, 1e6);
    dx.Text(1021, m_dEmax);
    dx.MinMaxDouble(m_dEmax, 0.0, 1e7);
    dx.Text(1022, m_dEmin);
    dx.MinMaxDouble(m_dEmin, 0.0, 1e7);
    if (dx.m_bSaveAndValidate && !dx.Failed() && !(m_dEmin < m_dEmax))
        dx.FailWith("The minimum voltage must be below the maximum voltage.");
    ExchangeOptionalNumber(dx, 1023, m_extras.capacityAh, m_extras.capacityUnread, kMostAmpereHours,
                           "The capacity must be a positive number of ampere-hours, at most 100000, or empty when it "
                           "is not known.");
    ExchangeOptionalNumber(dx, 1024, m_extras.massKg, m_extras.massUnread, kMostKilograms,
                           "The mass must be a positive number of kilograms, at most 1000, or empty when it is not "
                           "known.");
    std::string compat = m_extras.compat;
    dx.Text(1025, compat);
    if (!dx.m_bSaveAndValidate || dx.Failed())
        return;
    const auto first = compat.find_first_not_of(" \t");
    compat = first == std::string::npos ? std::string() : compat.substr(first, compat.find_last_not_of(" \t") + 1 - first);
    if (const std::string refusal = battsim::CompatRefusal(compat); !refusal.empty()) {
        dx.FailWith(refusal.c_str());
        return;
    }
    m_extras.compat = compat;
}

// An optional number: an empty edit is no value; anything else must be a
// positive number no greater than `maximum`. A text the catalogue held that is not one is shown as it
// is, so that the user sees it and must correct it or clear it.
void CModelEditDlg::ExchangeOptionalNumber(CDataExchange& dx, int id, std::optional<double>& value,
                                           std::string& unread, double maximum, const char* refusal)
{
    std::string text = value ? battsim::ShowDouble(*value) : unread;
    dx.Text(id, text);
    if (!dx.m_bSaveAndValidate || dx.Failed())
        return;
    unread.clear();
    if (text.find_first_not_of(" \t") == std::string::npos) {
        value.reset();
        return;
    }
    const auto taken = battsim::TakeDouble(text);
    if (!taken || !(*taken > 0.0) || !(*taken <= maximum)) {
        dx.FailWith(refusal);
        return;
    }
    value = *taken;
}

std::vector<std::pair<std::string, std::string>> CModelEditDlg::PrepareFilter(const std::string& stored)
{
    std::vector<std::string> fields;
    std::string field;
    for (const char c : stored) {
        if (c == '#') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    std::vector<std::pair<std::string, std::string>> filters;
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
        if (fields[i].empty())
            break;
        filters.emplace_back(fields[i], fields[i + 1]);
    }
    return filters;
}

QString CModelEditDlg::QtFilter(const std::string& stored)
{
    QStringList entries;
    for (const auto& [display, pattern] : PrepareFilter(stored)) {
        const QString name = QString::fromStdString(display);
        // The chooser takes the patterns from the parentheses of each entry.
        entries << (name.contains(QLatin1Char('(')) ? name : name + QStringLiteral(" (%1)").arg(QString::fromStdString(pattern)));
    }
    return entries.join(QStringLiteral(";;"));
}

CModelEditDlg::FileChooser& CModelEditDlg::Chooser()
{
    static FileChooser chooser;
    return chooser;
}

void CModelEditDlg::SetFileChooser(FileChooser chooser)
{
    Chooser() = std::move(chooser);
}

void CModelEditDlg::Browse(int editId, const char* filter, const char* title, const FileChooser& dialog)
{
    const FileChooser& chooser = Chooser() ? Chooser() : dialog;
    const QString path = chooser(this, QString::fromUtf8(title), QtFilter(filter));
    if (!path.isEmpty())
        ControlAs<QLineEdit>(editId)->setText(path);
}

void CModelEditDlg::OnBrowseModelFile()
{
    Browse(1006, kCircuitFilter, "Select a model circuit file", ChooseWithDialog);
}

void CModelEditDlg::OnBrowseParamFile()
{
    Browse(1007, kParamFilter, "Select a model parameter file", ChooseWithDialog);
}

void CModelEditDlg::OnBrowseOutputFile()
{
    Browse(1008, kOutputFilter, "Select a model output file", ChooseOutputWithDialog);
}
