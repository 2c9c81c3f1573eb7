#pragma once

#include "CTemplateDialog.h"

// The About box (template 100), with the program's version.
class CAboutDlg final : public CTemplateDialog
{
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
