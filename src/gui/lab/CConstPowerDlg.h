#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

// "Constant Power Analysis": the power drawn from the cell, the duration and
// the time step, laid out as the constant current analysis asks for its
// values. The run stops at the entry's minimum voltage.
class CConstPowerDlg final : public QDialog
{
    Q_OBJECT

public:
    explicit CConstPowerDlg(QWidget* parent = nullptr);

    double m_dPower = 0.0;    // W
    double m_dDuration = 0.0; // h
    double m_dTimeStep = 0.0; // s

    // Shows the members in the fields.
    void Load();
    QLineEdit* PowerEdit() const { return m_editPower; }
    QLineEdit* DurationEdit() const { return m_editDuration; }
    QLineEdit* StepEdit() const { return m_editStep; }
    QString LastError() const { return m_lastError; }

    void accept() override;

private:
    QLineEdit* m_editPower = nullptr;
    QLineEdit* m_editDuration = nullptr;
    QLineEdit* m_editStep = nullptr;
    QLabel* m_error = nullptr;
    QString m_lastError;
};
