/*
 * Dialog for a constant power run's power, duration and time step. Load copies the stored m_d
 * values into the fields. accept checks the fields in order and stores them only when all pass;
 * otherwise it shows the reason below the fields and keeps the dialog open.
 */
#include "CConstPowerDlg.h"

#include "StudySetup.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>

namespace {

bool ReadPositive(const QString& text, double* value)
{
    // On failure *value is left as it was, and the callers start it at 0.
    const auto number = battsim::lab::ParsePositive(text.toStdString());
    if (number)
        *value = *number;
    return number.has_value();
}

QString Shown(double value)
{
    char text[32];
    // %g keeps six significant digits: 0.5 shows as 0.5, and 1234567 as 1.23457e+06.
    std::snprintf(text, sizeof text, "%g", value);
    return QString::fromLatin1(text);
}

} // namespace

CConstPowerDlg::CConstPowerDlg(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Constant Power Analysis"));
    setObjectName(QStringLiteral("constantPowerDialog"));
    auto* grid = new QGridLayout(this);
    // Each field pairs a label with a named edit. The buddy lets the label's shortcut focus the
    // edit, and the accessible name repeats the label.
    const auto field = [this, grid](const QString& label, const QString& name, int row) {
        auto* text = new QLabel(label);
        auto* edit = new QLineEdit;
        edit->setObjectName(name);
        edit->setAccessibleName(label);
        text->setBuddy(edit);
        grid->addWidget(text, row, 0);
        grid->addWidget(edit, row, 1);
        return edit;
    };
    m_editPower = field(QStringLiteral("Power's value (W)"), QStringLiteral("power"), 0);
    m_editDuration = field(QStringLiteral("Duration of analysis (hr)"), QStringLiteral("duration"), 1);
    m_editStep = field(QStringLiteral("Time step (s)"), QStringLiteral("step"), 2);
    // Spans both columns below the fields and stays hidden until a refusal.
    m_error = new QLabel;
    m_error->setStyleSheet(QStringLiteral("color: #b00000"));
    m_error->setWordWrap(true);
    m_error->hide();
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

// The fields stay empty until this runs.
void CConstPowerDlg::Load()
{
    m_editPower->setText(Shown(m_dPower));
    m_editDuration->setText(Shown(m_dDuration));
    m_editStep->setText(Shown(m_dTimeStep));
}

void CConstPowerDlg::accept()
{
    // Records the reason in m_lastError, shows it, and focuses and selects the offending field.
    // Returning without QDialog::accept keeps the dialog open.
    const auto refuse = [this](QLineEdit* field, const QString& why) {
        m_lastError = why;
        m_error->setText(why);
        m_error->show();
        field->setFocus();
        field->selectAll();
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
    // The step is compared in seconds: a 0.5 h duration allows steps up to 1800 s, so 1801 is
    // refused.
    if (!ReadPositive(m_editStep->text(), &step) || step > duration * 3600.0) {
        refuse(m_editStep, QStringLiteral("The time step must be a positive number of seconds, no longer than the duration."));
        return;
    }
    // Values are stored only after every check passed, so a refusal leaves the previous values.
    m_dPower = power;
    m_dDuration = duration;
    m_dTimeStep = step;
    m_lastError.clear();
    QDialog::accept();
}
