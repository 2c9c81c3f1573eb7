/*
 * Edits the three run limits as texts. The constructor builds a grid with an explanation, three
 * labelled edits, an error label, and OK, Cancel and Defaults buttons. Load then fills the edits
 * from m_limits, which starts at the defaults. Defaults rewrites only the edits. m_limits changes
 * only when accept has parsed all three fields. A refused field keeps the dialog open, with the
 * reason shown beside it and kept in LastError.
 */
#include "CRunLimitsDlg.h"

#include "DialogNumbers.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

QString SizeSetting(std::uint64_t bytes)
{
    // The fields use the setting form of a size; the explanation uses the text form.
    return QString::fromStdString(battsim::ByteSizeSetting(bytes));
}

// What the limits are for, the forms the fields take and the defaults with
// this machine's figures.
QString DefaultsText()
{
    // Worked out once, when the dialog is built, from this machine's defaults.
    const battsim::RunLimits standard = battsim::DefaultRunLimits();
    return QStringLiteral("Each run of the simulator is held to these limits; a run that reaches one is ended "
                          "and says which. Sizes take K, M, G or T (8G, 500M); none sets no limit. The defaults "
                          "are %1 of memory (half of this machine's), %2 of output and %3 without progress.")
        .arg(QString::fromStdString(battsim::ByteSizeText(standard.memoryBytes)),
             QString::fromStdString(battsim::ByteSizeText(standard.outputBytes)),
             QString::fromStdString(battsim::DurationText(standard.quietTime)));
}

} // namespace

CRunLimitsDlg::CRunLimitsDlg(QWidget* parent)
    : QDialog(parent)
    , m_limits(battsim::DefaultRunLimits())
{
    setWindowTitle(QStringLiteral("Run Limits"));
    setObjectName(QStringLiteral("runLimitsDialog"));
    auto* grid = new QGridLayout(this);
    auto* about = new QLabel(DefaultsText());
    about->setWordWrap(true);
    // The explanation spans both columns of row 0, above the fields in rows 1 to 3.
    grid->addWidget(about, 0, 0, 1, 2);
    // Alt and the underlined letter reach each field; the name read out has
    // no mark.
    const auto field = [grid](const QString& label, const QString& name, int row) {
        QLineEdit* edit = battsim::lab::AddLabelledField(grid, label, name, row);
        // "&Memory per run" is read out as "Memory per run".
        edit->setAccessibleName(QString(label).remove(QLatin1Char('&')));
        return edit;
    };
    m_editMemory = field(QStringLiteral("&Memory per run"), QStringLiteral("memory"), 1);
    m_editOutput = field(QStringLiteral("&Largest output file"), QStringLiteral("output"), 2);
    m_editQuiet = field(QStringLiteral("&Time without progress (s)"), QStringLiteral("quiet"), 3);
    m_error = battsim::lab::NewFieldErrorLabel();
    // The error line sits under the fields, across both columns.
    grid->addWidget(m_error, 4, 0, 1, 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ok"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancel"));
    // A reset-role button sends neither accepted nor rejected, so Defaults only fills the fields
    // and never closes the dialog.
    QPushButton* defaults = buttons->addButton(QStringLiteral("&Defaults"), QDialogButtonBox::ResetRole);
    defaults->setObjectName(QStringLiteral("defaults"));
    connect(defaults, &QPushButton::clicked, this, &CRunLimitsDlg::ShowDefaults);
    // OK reaches the overridden accept, which parses before closing.
    connect(buttons, &QDialogButtonBox::accepted, this, &CRunLimitsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CRunLimitsDlg::reject);
    grid->addWidget(buttons, 5, 0, 1, 2);
    // m_limits holds the defaults here; a caller that sets other limits calls Load again.
    Load();
}

void CRunLimitsDlg::Load()
{
    m_editMemory->setText(SizeSetting(m_limits.memoryBytes));
    m_editOutput->setText(SizeSetting(m_limits.outputBytes));
    m_editQuiet->setText(QString::fromStdString(battsim::DurationSetting(m_limits.quietTime)));
}

void CRunLimitsDlg::ShowDefaults()
{
    // Reads the defaults afresh and leaves m_limits unchanged until OK.
    const battsim::RunLimits standard = battsim::DefaultRunLimits();
    m_editMemory->setText(SizeSetting(standard.memoryBytes));
    m_editOutput->setText(SizeSetting(standard.outputBytes));
    m_editQuiet->setText(QString::fromStdString(battsim::DurationSetting(standard.quietTime)));
}

void CRunLimitsDlg::accept()
{
    const auto refuse = [this](QLineEdit* field, const QString& why) {
        m_lastError = why;
        battsim::lab::ShowFieldError(m_error, field, why);
    };
    // The fields are checked in order: memory, then output, then time. The first refusal stops the
    // check, so "8X" in memory is reported and the later fields are not parsed.
    const auto memory = battsim::ParseByteSize(m_editMemory->text().toStdString());
    if (!memory) {
        refuse(m_editMemory, QStringLiteral("The memory limit must be a size such as 8G or 500M, or none."));
        return;
    }
    const auto output = battsim::ParseByteSize(m_editOutput->text().toStdString());
    if (!output) {
        refuse(m_editOutput, QStringLiteral("The output limit must be a size such as 4G or 500M, or none."));
        return;
    }
    const auto quiet = battsim::ParseDuration(m_editQuiet->text().toStdString());
    if (!quiet) {
        refuse(m_editQuiet, QStringLiteral("The time without progress must be a number of seconds, or none."));
        return;
    }
    // All three are assigned only after all have parsed, so a refusal leaves m_limits untouched.
    m_limits.memoryBytes = *memory;
    m_limits.outputBytes = *output;
    m_limits.quietTime = *quiet;
    // A successful OK leaves LastError empty.
    m_lastError.clear();
    QDialog::accept();
}
