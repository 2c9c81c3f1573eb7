#pragma once

#include "PlotFigure.h"

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;

// What "Export everything" asks before it writes: the folder and the size
// of the figures (width and height in millimetres, texts in points). OK
// accepts only values that hold; the field at fault is named and gets the
// focus. The values accepted last are proposed again in the session.
class CExportAllDlg final : public QDialog
{
    Q_OBJECT

public:
    struct Values
    {
        QString folder;
        FigureSize size;
    };

    explicit CExportAllDlg(QWidget* parent = nullptr);

    // The values accepted last in this session (the defaults before).
    static Values Remembered();

    Values m_values;
    // A way for tests to answer the folder chooser (empty: Cancel).
    std::function<QString()> m_fnChooseFolder;

    // Shows the members in the fields.
    void Load();
    QLineEdit* FolderEdit() const { return m_editFolder; }
    QLineEdit* WidthEdit() const { return m_editWidth; }
    QLineEdit* HeightEdit() const { return m_editHeight; }
    QLineEdit* FontEdit() const { return m_editFont; }
    QString LastError() const { return m_lastError; }

    void accept() override;

private:
    void OnBrowse();

    QLineEdit* m_editFolder = nullptr;
    QLineEdit* m_editWidth = nullptr;
    QLineEdit* m_editHeight = nullptr;
    QLineEdit* m_editFont = nullptr;
    QLabel* m_error = nullptr;
    QString m_lastError;
};
