/*
 * Lays out the battery builder window: two tabs that each build constants, the shared entry
 * fields, a status line and Add and Close buttons. Whenever the shown tab changes or either tab
 * emits builtChanged, FollowShownTab asks the shown tab for its result, passes its proposals to
 * the entry fields and enables Add only when there is a result. AddToCatalog merges the shown
 * tab's constants and origin with what the entry fields read, then hands the model to
 * AddBuiltModel together with the host.
 */
#include "CBatteryBuilderDlg.h"

#include "BuiltModel.h"
#include "CBuiltEntryFields.h"
#include "CCurveFitTab.h"
#include "CDatasheetTab.h"
#include "CHelpWindow.h"
#include "CStatusLabel.h"
#include "CatalogAddition.h"
#include "ILabHost.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

CBatteryBuilderDlg::CBatteryBuilderDlg(ILabHost* host, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_host(host)
{
    setObjectName(QStringLiteral("batteryBuilder"));
    setWindowTitle(QStringLiteral("Battery builder"));
    setAccessibleName(windowTitle());
    CHelpWindow::BindHelpKey(this, QStringLiteral("battery-builder"));

    m_datasheet = new CDatasheetTab;
    m_fit = new CCurveFitTab;
    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("builderTabs"));
    m_tabs->setAccessibleName(QStringLiteral("Way of building"));
    m_tabs->addTab(m_datasheet, QStringLiteral("From a &datasheet"));
    m_tabs->addTab(m_fit, QStringLiteral("From measured c&urves"));

    // The catalogue is fetched through the host at each call, so file names are proposed against
    // the catalogue as it stands at that moment.
    m_entry = new CBuiltEntryFields([this]() -> const battsim::CModelCatalog& { return m_host->Catalog(); });
    m_status = new CStatusLabel(QStringLiteral("Builder status"));
    m_status->setObjectName(QStringLiteral("builderStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_btnAdd = new QPushButton(QStringLiteral("&Add to catalogue"));
    m_btnAdd->setObjectName(QStringLiteral("addToCatalogue"));
    m_btnAdd->setToolTip(QStringLiteral("Write the model's two files into the catalogue's folder, add its entry and "
                                        "save the catalogue."));
    auto* close = new QPushButton(QStringLiteral("C&lose"));
    close->setObjectName(QStringLiteral("closeBuilder"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_btnAdd);
    buttons->addStretch(1);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs, 1);
    layout->addWidget(m_entry);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    // The tabs' controls first, then the entry, then the buttons.
    setTabOrder(m_entry->LastControl(), m_btnAdd);
    // Together with the link from the entry's last field to Add, this chains Add to Close. The
    // order inside the tabs and inside the entry is left as those widgets set it.
    setTabOrder(m_btnAdd, close);

    connect(m_tabs, &QTabWidget::currentChanged, this, &CBatteryBuilderDlg::FollowShownTab);
    connect(m_datasheet, &CDatasheetTab::builtChanged, this, &CBatteryBuilderDlg::FollowShownTab);
    connect(m_fit, &CCurveFitTab::builtChanged, this, &CBatteryBuilderDlg::FollowShownTab);
    connect(m_btnAdd, &QPushButton::clicked, this, &CBatteryBuilderDlg::AddToCatalog);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // Runs once so that the entry and the Add button match the first tab before any signal
    // arrives.
    FollowShownTab();
    resize(1000, 700);
}

std::optional<BuiltConstants> CBatteryBuilderDlg::ShownBuilt() const
{
    // Any page other than the fit tab is taken as the datasheet tab.
    return m_tabs->currentWidget() == m_fit ? m_fit->Built() : m_datasheet->Built();
}

void CBatteryBuilderDlg::FollowShownTab()
{
    const std::optional<BuiltConstants> built = ShownBuilt();
    // With nothing built, the entry keeps its current values; only the button changes.
    if (built)
        m_entry->Propose(built->proposal);
    m_btnAdd->setEnabled(built.has_value());
}

void CBatteryBuilderDlg::AddToCatalog()
{
    const std::optional<BuiltConstants> built = ShownBuilt();
    if (!built)
        return;
    battsim::BuiltModel model;
    model.constants = built->constants;
    model.description = built->origin.description;
    model.origin = built->origin.lines;
    QString why;
    // The entry's values are read after the constants are set. On a refusal, Read has already put
    // the focus on the refused field, and nothing is added.
    if (!m_entry->Read(&model, &why)) {
        m_status->SetStatus(QStringLiteral("The model was not added: %1").arg(why));
        return;
    }
    m_status->SetStatus(battsim::lab::AddBuiltModel(*m_host, this, model).status);
}
