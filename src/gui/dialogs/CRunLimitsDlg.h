#pragma once

#include "RunLimits.h"

#include <QDialog>

class QLabel;
class QLineEdit;

// "Run Limits" (Analysis > Run limits): the memory, the largest output file
// and the time without progress that every simulator run is held to, as
// texts such as "8G", "500M" and "120"; "none" sets no limit. Defaults
// puts the default values in the fields.
class CRunLimitsDlg final : public QDialog
{
    Q_OBJECT

public:
    explicit CRunLimitsDlg(QWidget* parent = nullptr);

    battsim::RunLimits m_limits;

    // Shows m_limits in the fields.
    void Load();
    QLineEdit* MemoryEdit() const { return m_editMemory; }
    QLineEdit* OutputEdit() const { return m_editOutput; }
    QLineEdit* QuietEdit() const { return m_editQuiet; }
    QString LastError() const { return m_lastError; }

    // Takes the fields into m_limits, or shows why one is refused.
    void accept() override;

private:
    void ShowDefaults();

    QLineEdit* m_editMemory = nullptr;
    QLineEdit* m_editOutput = nullptr;
    QLineEdit* m_editQuiet = nullptr;
    QLabel* m_error = nullptr;
    QString m_lastError;
};
