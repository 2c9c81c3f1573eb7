/*
 * Asks for the export folder and the figure size, proposing the values accepted last in the
 * session, which a function-local static keeps. The constructor lays out four labelled fields, a
 * Browse button beside the folder, an error label and the Export and Cancel buttons, then Load
 * copies m_values into the fields. accept checks the folder, width, height and font in that order
 * and stops at the first that fails, showing its reason at that field and keeping it for
 * LastError. Only when all four hold are they stored, in m_values and as the session's last
 * values, and the dialog closes.
 */
#include "CExportAllDlg.h"

#include "CHelpWindow.h"
#include "DialogNumbers.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using battsim::lab::ReadPositive;
using battsim::lab::Shown;

namespace {

// The figure's sides and texts within sizes a page and a reader take.
constexpr double kLeastSideMm = 20.0;
constexpr double kMostSideMm = 1000.0;
// Texts outside 4 to 72 points are refused by accept, with both bounds in the message.
constexpr double kLeastFontPt = 4.0;
constexpr double kMostFontPt = 72.0;

// Built with Values' default members on the first call and kept for the rest of the process;
// accept overwrites it, so every later dialog starts from the last accepted values.
CExportAllDlg::Values& LastValues()
{
    static CExportAllDlg::Values values;
    return values;
}

bool Within(const QString& text, double least, double most, double* value)
{
    double read = 0.0;
    // Bounds are included, so 20 or 1000 mm passes while 19.9 fails; on failure *value is left as
    // it was.
    if (!ReadPositive(text, &read) || read < least || read > most)
        return false;
    *value = read;
    return true;
}

} // namespace

// m_values comes from Remembered before any field exists; Load at the end of the constructor shows
// it.
CExportAllDlg::CExportAllDlg(QWidget* parent)
    : QDialog(parent)
    , m_values(Remembered())
{
    setWindowTitle(QStringLiteral("Export everything"));
    setObjectName(QStringLiteral("exportAllDialog"));
    CHelpWindow::BindHelpKey(this, QStringLiteral("results-window"));
    auto* grid = new QGridLayout(this);
    // Rows 0 to 3 hold the four fields; the error label takes row 4 and the buttons row 5, both
    // across all three columns.
    m_editFolder = battsim::lab::AddLabelledField(grid, QStringLiteral("Folder"), QStringLiteral("folder"), 0);
    auto* browse = new QPushButton(QStringLiteral("&Browse..."));
    browse->setObjectName(QStringLiteral("browse"));
    browse->setAccessibleName(QStringLiteral("Browse for the folder"));
    grid->addWidget(browse, 0, 2);
    // Browse sits in column 2 of the folder's row.
    connect(browse, &QPushButton::clicked, this, &CExportAllDlg::OnBrowse);
    m_editWidth = battsim::lab::AddLabelledField(grid, QStringLiteral("Figure width (mm)"), QStringLiteral("widthMm"), 1);
    m_editHeight =
        battsim::lab::AddLabelledField(grid, QStringLiteral("Figure height (mm)"), QStringLiteral("heightMm"), 2);
    m_editFont = battsim::lab::AddLabelledField(grid, QStringLiteral("Font size (pt)"), QStringLiteral("fontPt"), 3);
    m_editFolder->setToolTip(QStringLiteral("The plots (PNG, SVG and PDF) and the tables are written into this folder"));
    m_error = battsim::lab::NewFieldErrorLabel();
    m_error->setObjectName(QStringLiteral("fieldError"));
    grid->addWidget(m_error, 4, 0, 1, 3);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ok"));
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Export"));
    buttons->button(QDialogButtonBox::Ok)->setAccessibleName(QStringLiteral("Export"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancel"));
    // accepted reaches the overridden accept, which may refuse and keep the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &CExportAllDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CExportAllDlg::reject);
    grid->addWidget(buttons, 5, 0, 1, 3);
    m_editFolder->setMinimumWidth(320);
    // Load writes into every edit, so it must come after all of them are made.
    Load();
}

CExportAllDlg::Values CExportAllDlg::Remembered()
{
    return LastValues();
}

void CExportAllDlg::Load()
{
    m_editFolder->setText(m_values.folder);
    m_editWidth->setText(Shown(m_values.size.widthMm));
    m_editHeight->setText(Shown(m_values.size.heightMm));
    m_editFont->setText(Shown(m_values.size.fontPt));
}

void CExportAllDlg::OnBrowse()
{
    const QString title = QStringLiteral("Export everything into a folder");
    // Tests set m_fnChooseFolder to answer without the native chooser, which otherwise opens in
    // the folder typed so far.
    const QString folder = m_fnChooseFolder ? m_fnChooseFolder()
                                            : QFileDialog::getExistingDirectory(this, title, m_editFolder->text());
    // An empty answer, as from Cancel, leaves the typed folder unchanged.
    if (!folder.isEmpty())
        m_editFolder->setText(folder);
}

void CExportAllDlg::accept()
{
    // Keeps the reason for LastError as well as showing it at the field.
    const auto refuse = [this](QLineEdit* field, const QString& why) {
        m_lastError = why;
        battsim::lab::ShowFieldError(m_error, field, why);
    };
    // Only the folder is trimmed, and only its emptiness is checked here.
    const QString folder = m_editFolder->text().trimmed();
    if (folder.isEmpty()) {
        refuse(m_editFolder, QStringLiteral("Enter the folder to export into, or choose it with Browse."));
        return;
    }
    FigureSize size;
    // %1 is the side's name, %2 and %3 the bounds as Shown writes them.
    const QString side = QStringLiteral("The figure's %1 must be a number of millimetres from %2 to %3.");
    if (!Within(m_editWidth->text(), kLeastSideMm, kMostSideMm, &size.widthMm)) {
        refuse(m_editWidth, side.arg(QStringLiteral("width"), Shown(kLeastSideMm), Shown(kMostSideMm)));
        return;
    }
    if (!Within(m_editHeight->text(), kLeastSideMm, kMostSideMm, &size.heightMm)) {
        refuse(m_editHeight, side.arg(QStringLiteral("height"), Shown(kLeastSideMm), Shown(kMostSideMm)));
        return;
    }
    if (!Within(m_editFont->text(), kLeastFontPt, kMostFontPt, &size.fontPt)) {
        refuse(m_editFont, QStringLiteral("The font size must be a number of points from %1 to %2.")
                               .arg(Shown(kLeastFontPt), Shown(kMostFontPt)));
        return;
    }
    // Reached only when every check passed, so a refused try leaves both m_values and the
    // remembered values as they were.
    m_values = {folder, size};
    LastValues() = m_values;
    // Cleared so that LastError is empty after a successful accept.
    m_lastError.clear();
    QDialog::accept();
}
