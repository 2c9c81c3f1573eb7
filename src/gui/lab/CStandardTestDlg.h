#pragma once

#include "StandardTests.h"

#include <QDialog>

#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;

// The values of a standard test (Charge, Charge retention, Power), proposed
// from the selected entry and editable: the charge's method and its
// values, then what the test itself takes. The charge method picks the
// fields it uses; Run refuses a field that holds no number, and values
// that StandardTestRefusal refuses, with the reason under the fields.
class CStandardTestDlg final : public QDialog
{
    Q_OBJECT

public:
    CStandardTestDlg(const battsim::StandardTestSettings& proposed, const QString& modelName,
                     QWidget* parent = nullptr);

    // The values as accepted (the proposal until then).
    const battsim::StandardTestSettings& Settings() const { return m_settings; }
    QString LastError() const { return m_lastError; }
    QComboBox* MethodBox() const { return m_method; }
    // The field named `name` (its object name), or nullptr.
    QLineEdit* Field(const QString& name) const;

    void accept() override;

private:
    struct NumberField
    {
        QLineEdit* edit;
        double* value;
        QString what; // for the refusal: "the charge current"
    };

    QLineEdit* AddField(const QString& label, const QString& name, double* value, const QString& what);
    void ShowMethodFields();
    void Refuse(QLineEdit* field, const QString& why);

    battsim::StandardTestSettings m_settings;
    battsim::StandardTestSettings m_edited;
    QComboBox* m_method = nullptr;
    std::vector<NumberField> m_fields;
    QLabel* m_error = nullptr;
    QString m_lastError;
    class QGridLayout* m_grid = nullptr;
};
