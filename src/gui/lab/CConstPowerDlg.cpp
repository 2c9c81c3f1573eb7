/*
 * Collects the power, duration and time step for a constant power run. Load copies the public
 * members into the fields. accept parses the fields in order and shows the first refusal beside
 * its field and through LastError. It writes the members only when all three fields pass, so a
 * refused accept leaves them as they were.
 */
#include "CConstPowerDlg.h"

#include "CHelpWindow.h"
#include "DialogNumbers.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using battsim::lab::ReadPositive;
using battsim::lab::Shown;

CConstPowerDlg::CConstPowerDlg(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Constant Power Analysis"));
    setObjectName(QStringLiteral("constantPowerDialog"));
    CHelpWindow::BindHelpKey(this, QStringLiteral("constant-power"));
    auto* grid = new QGridLayout(this);
    // Each field is a labelled line edit on its own grid row: power on row 0, duration on row 1,
    // step on row 2.
    const auto field = [grid](const QString& label, const QString& name, int row) {
        return battsim::lab::AddLabelledField(grid, label, name, row);
    };
    m_editPower = field(QStringLiteral("Power's value (W)"), QStringLiteral("power"), 0);
    m_editDuration = field(QStringLiteral("Duration of analysis (hr)"), QStringLiteral("duration"), 1);
    m_editStep = field(QStringLiteral("Time step (s)"), QStringLiteral("step"), 2);
    m_editStep->setToolTip(battsim::lab::TimeStepToolTip());
    m_error = battsim::lab::NewFieldErrorLabel();
    // The error label spans both columns, under the three fields.
    grid->addWidget(m_error, 3, 0, 1, 2);
    auto* buttons = new QDialogButtonBox;
    QPushButton* run = buttons->addButton(QStringLiteral("&Run Analysis"), QDialogButtonBox::AcceptRole);
    run->setObjectName(QStringLiteral("ok"));
    run->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CConstPowerDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CConstPowerDlg::reject);
    grid->addWidget(buttons, 4, 0, 1, 2);
}

void CConstPowerDlg::Load()
{
    m_editPower->setText(Shown(m_dPower));
    m_editDuration->setText(Shown(m_dDuration));
    m_editStep->setText(Shown(m_dTimeStep));
}

void CConstPowerDlg::accept()
{
    // Records the reason for LastError and shows it against the field concerned; the dialog stays
    // open.
    const auto refuse = [this](QLineEdit* field, const QString& why) {
        m_lastError = why;
        battsim::lab::ShowFieldError(m_error, field, why);
    };
    double power = 0.0;
    double duration = 0.0;
    double step = 0.0;
    if (!ReadPositive(m_editPower->text(), &power)) {
        refuse(m_editPower, QStringLiteral("The power must be a positive number of watts."));
        return;
    }
    if (!ReadPositive(m_editDuration->text(), &duration)) {
        refuse(m_editDuration, QStringLiteral("The duration must be a positive number of hours."));
        return;
    }
    // The step is checked against the duration just read, so the duration must pass first.
    if (!battsim::lab::ReadTimeStep(m_editStep->text(), duration, &step)) {
        refuse(m_editStep, QStringLiteral("The time step must be a positive number of seconds, no longer than the duration."));
        return;
    }
    // Members are set only here, after every check; the last error is cleared before the dialog
    // closes as accepted.
    m_dPower = power;
    m_dDuration = duration;
    m_dTimeStep = step;
    m_lastError.clear();
    QDialog::accept();
}
