/*
 * Dialog for a study's list of values, duration, time step and cut-off voltage; in single mode the
 * list must hold exactly one value. Load fills the fields from the stored members. accept checks
 * the fields in order and stops at the first bad one, showing its reason and selecting it. It
 * stores all four only when every check passes.
 */
#include "CStudyDlg.h"

#include "StudySetup.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>

namespace {

// A positive finite number; the decimal point is a point whatever the locale.
bool ReadPositive(const QString& text, double* value)
{
    const auto number = battsim::lab::ParsePositive(text.toStdString());
    if (number)
        *value = *number;
    return number.has_value();
}

QString Shown(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return QString::fromLatin1(text);
}

} // namespace

CStudyDlg::CStudyDlg(const QString& title, const QString& valuesLabel, bool single, QWidget* parent)
    : QDialog(parent)
    , m_bSingle(single)
{
    setWindowTitle(title);
    setObjectName(QStringLiteral("studyDialog"));
    // The grid becomes the dialog's layout here, and AddField fetches it through layout(), so
    // fields can only be added after this line.
    auto* grid = new QGridLayout(this);
    m_editValues = AddField(valuesLabel, QStringLiteral("values"), 0);
    m_editHours = AddField(QStringLiteral("Duration (h)"), QStringLiteral("hours"), 1);
    m_editStep = AddField(QStringLiteral("Time step (s)"), QStringLiteral("step"), 2);
    m_editCutoff = AddField(QStringLiteral("Cut-off voltage (V)"), QStringLiteral("cutoff"), 3);
    // Only the multi-value form gets the comma hint.
    if (!single)
        m_editValues->setToolTip(QStringLiteral("Separate the values with commas"));
    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("fieldError"));
    m_error->setStyleSheet(QStringLiteral("color: #b00000"));
    m_error->setWordWrap(true);
    m_error->hide();
    grid->addWidget(m_error, 4, 0, 1, 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ok"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CStudyDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CStudyDlg::reject);
    grid->addWidget(buttons, 5, 0, 1, 2);
    m_editValues->setMinimumWidth(220);
}

QLineEdit* CStudyDlg::AddField(const QString& label, const QString& name, int row)
{
    // The cast holds because the constructor installed a QGridLayout before calling this.
    auto* grid = static_cast<QGridLayout*>(layout());
    auto* text = new QLabel(label);
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setAccessibleName(label);
    // The buddy lets the label's shortcut move focus to the edit.
    text->setBuddy(edit);
    grid->addWidget(text, row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

void CStudyDlg::Load()
{
    // The list is turned into text by ValueListText; the single numbers use %g.
    m_editValues->setText(QString::fromStdString(battsim::lab::ValueListText(m_values)));
    m_editHours->setText(Shown(m_dHours));
    m_editStep->setText(Shown(m_dStep));
    m_editCutoff->setText(Shown(m_dCutoff));
}

void CStudyDlg::accept()
{
    const auto refuse = [this](QLineEdit* field, const QString& why) {
        m_lastError = why;
        m_error->setText(why);
        m_error->show();
        field->setFocus();
        field->selectAll();
    };
    const auto values = battsim::lab::ParseValueList(m_editValues->text().toStdString());
    // A list that does not parse is refused in both modes. In single mode, a parsed list with any
    // count but one is refused as well, with the one-number message.
    if (!values || (m_bSingle && values->size() != 1)) {
        refuse(m_editValues, m_bSingle ? QStringLiteral("Enter one positive number.")
                                       : QStringLiteral("Enter positive numbers separated by commas."));
        return;
    }
    double hours = 0.0;
    double step = 0.0;
    double cutoff = 0.0;
    if (!ReadPositive(m_editHours->text(), &hours)) {
        refuse(m_editHours, QStringLiteral("The duration must be a positive number of hours."));
        return;
    }
    // Hours are turned into seconds for the comparison: 2 h allows a step of up to 7200 s.
    if (!ReadPositive(m_editStep->text(), &step) || step > hours * 3600.0) {
        refuse(m_editStep, QStringLiteral("The time step must be a positive number of seconds, no longer than the duration."));
        return;
    }
    if (!ReadPositive(m_editCutoff->text(), &cutoff)) {
        refuse(m_editCutoff, QStringLiteral("The cut-off voltage must be a positive number."));
        return;
    }
    // Nothing is stored until all four checks pass, so a refused dialog keeps the previous values.
    // m_lastError is cleared only here.
    m_values = *values;
    m_dHours = hours;
    m_dStep = step;
    m_dCutoff = cutoff;
    m_lastError.clear();
    QDialog::accept();
}
