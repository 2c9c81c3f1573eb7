#pragma once

#include <string>
#include <string_view>

class CTemplateDialog;
class QLineEdit;
class QString;

// One exchange between a dialog's fields and its edit controls. Showing
// formats numbers as "%.*g" with precision 15. Taking stops at the first
// field that fails: the user is told (exclamation icon, the application
// name as caption), the focus goes to that edit and its text is selected,
// and every later call does nothing.
class CDataExchange final
{
public:
    CDataExchange(CTemplateDialog& dialog, bool saveAndValidate);

    const bool m_bSaveAndValidate;

    void Text(int id, double& value);
    // Shows the bytes with TextForBytes. Taking gives back the very bytes
    // shown when the edit's text was not changed, and UTF-8 otherwise.
    void Text(int id, std::string& value);
    // Checks the value of the last exchanged field, bounds included.
    void MinMaxDouble(double value, double minimum, double maximum);
    // Reports a rule of the dialog's own on the last exchanged field.
    void FailWith(const char* message);

    bool Failed() const { return m_bFailed; }

    // Stored texts for the screen: UTF-8 when the bytes are valid UTF-8,
    // else one character per byte (Latin-1), so that no byte turns into
    // U+FFFD.
    static QString TextForBytes(std::string_view bytes);

private:
    QLineEdit* Edit(int id);
    void Fail(const QString& message);

    CTemplateDialog& m_dialog;
    QLineEdit* m_pLastEdit = nullptr;
    bool m_bFailed = false;
};
