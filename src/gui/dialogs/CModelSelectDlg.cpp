/*
 * Keeps a list widget and a model catalogue in step, line i for entry i. OnInitDialog fills the
 * list from the catalogue. New, Edit and Delete change the catalogue in memory and the matching
 * line, and OK stores the highlighted entry in m_pSelected. The editor names its fields like an
 * entry, so one template copies values into it and back. A label over the list's viewport says
 * where the sample files are while the list is empty and the catalogue file is absent. A key
 * filter gives the first movement key a visible line.
 */
#include "CModelSelectDlg.h"

#include "CDataExchange.h"
#include "CModelEditDlg.h"
#include "InstallLayout.h"
#include "ModelCatalog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

using battsim::CBatteryModel;

namespace {

QString LineText(const CBatteryModel& entry)
{
    return CDataExchange::TextForBytes(entry.m_strName);
}

// The editor and the entry name their eight fields and the optional keys
// alike; this copies them either way.
template <class From, class To>
void CopyFields(const From& from, To& to)
{
    to.m_strName = from.m_strName;
    to.m_strDescr = from.m_strDescr;
    to.m_strModelFile = from.m_strModelFile;
    to.m_strParamFile = from.m_strParamFile;
    to.m_strOutputFile = from.m_strOutputFile;
    to.m_dIrat = from.m_dIrat;
    to.m_dEmax = from.m_dEmax;
    to.m_dEmin = from.m_dEmin;
    // The extras are copied whole, so capacity, mass, compatibility and their unread texts move
    // together.
    to.m_extras = from.m_extras;
}

} // namespace

CModelSelectDlg::CModelSelectDlg(QWidget* parent, battsim::CModelCatalog* catalog)
    : CTemplateDialog(battsim::IDD_MODEL_SELECT, parent)
    , m_pCatalog(catalog)
    , m_listModels(ControlAs<QListWidget>(1000))
    , m_pSampleHint(new QLabel(m_listModels->viewport()))
{
    m_pSampleHint->setObjectName(QStringLiteral("sampleHint"));
    m_pSampleHint->setWordWrap(true);
    m_pSampleHint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pSampleHint->setForegroundRole(QPalette::PlaceholderText);
    // The layout's trailing stretch keeps the wrapped hint at the top of the empty list area, as
    // wide as the viewport.
    auto* layout = new QVBoxLayout(m_listModels->viewport());
    layout->addWidget(m_pSampleHint);
    layout->addStretch();
    m_pSampleHint->hide();
    connect(ControlAs<QPushButton>(3), &QPushButton::clicked, this, &CModelSelectDlg::OnNewModel);
    connect(ControlAs<QPushButton>(4), &QPushButton::clicked, this, &CModelSelectDlg::OnEditModel);
    connect(ControlAs<QPushButton>(5), &QPushButton::clicked, this, &CModelSelectDlg::OnDeleteModel);
    // Filtering the list itself lets eventFilter see its key presses before the list acts on them.
    m_listModels->installEventFilter(this);
}

void CModelSelectDlg::OnInitDialog()
{
    for (std::size_t i = 0; i < m_pCatalog->GetCount(); ++i)
        m_listModels->addItem(LineText(*m_pCatalog->GetAt(i)));
    // Runs after the list is filled, so the count matches the catalogue.
    UpdateSampleHint();
    // The base call shows the values and focuses the first control that takes focus; the setFocus
    // after it replaces that choice.
    CTemplateDialog::OnInitDialog();
    // The list, not OK, takes the keys first: the arrow keys pick a line at
    // once and Enter still presses OK.
    m_listModels->setFocus(Qt::OtherFocusReason);
}

// While no line is highlighted the list's current line is invisible, and the
// arrow keys would move on from it: the first key that moves in the list
// highlights the first line (the last, for End and Page Down) instead.
bool CModelSelectDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true swallows the key, so the list does not move from its invisible current row.
    // With five lines and nothing highlighted, End highlights row 4 and Down highlights row 0.
    if (watched == m_listModels && event->type() == QEvent::KeyPress && SelectedLine() < 0
        && m_listModels->count() > 0) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Down:
        case Qt::Key_Up:
        case Qt::Key_Home:
        case Qt::Key_PageUp:
            m_listModels->setCurrentRow(0);
            return true;
        case Qt::Key_End:
        case Qt::Key_PageDown:
            m_listModels->setCurrentRow(m_listModels->count() - 1);
            return true;
        default:
            break;
        }
    }
    return CTemplateDialog::eventFilter(watched, event);
}

void CModelSelectDlg::UpdateSampleHint()
{
    const QString catalog = QString::fromStdString(m_pCatalog->Path());
    // An existing catalogue file hides the hint even when it holds no entries.
    if (m_listModels->count() > 0 || QFileInfo::exists(catalog)) {
        m_pSampleHint->hide();
        return;
    }
    const QString samples = battsim::install::SampleCatalogueDir(QCoreApplication::applicationDirPath());
    m_pSampleHint->setText(
        QStringLiteral("No %1 in this folder: to start with the sample models, copy the files of %2 here.")
            .arg(QFileInfo(catalog).fileName(), QDir::toNativeSeparators(samples)));
    m_pSampleHint->show();
}

int CModelSelectDlg::SelectedLine() const
{
    const QList<QListWidgetItem*> selected = m_listModels->selectedItems();
    // The first selected item decides; -1 means nothing is highlighted.
    return selected.isEmpty() ? -1 : m_listModels->row(selected.front());
}

void CModelSelectDlg::OnOK()
{
    const int line = SelectedLine();
    // OK with no line highlighted leaves the dialog open.
    if (line < 0)
        return;
    m_pSelected = m_pCatalog->GetAt(static_cast<std::size_t>(line));
    accept();
}

void CModelSelectDlg::OnNewModel()
{
    CModelEditDlg editor(this);
    if (editor.DoModal() != QDialog::Accepted)
        return;
    auto entry = std::make_unique<CBatteryModel>();
    CopyFields(editor, *entry);
    // The catalogue takes the new entry, and its line is appended to match.
    const CBatteryModel* added = m_pCatalog->AddTail(std::move(entry));
    m_listModels->addItem(LineText(*added));
    UpdateSampleHint();
}

void CModelSelectDlg::OnEditModel()
{
    const int line = SelectedLine();
    if (line < 0)
        return;
    CBatteryModel* entry = m_pCatalog->GetAt(static_cast<std::size_t>(line));
    CModelEditDlg editor(this);
    CopyFields(*entry, editor);
    // The entry was only copied into the editor, so Cancel leaves it as it was.
    if (editor.DoModal() != QDialog::Accepted)
        return;
    CopyFields(editor, *entry);
    // takeItem removes the item without deleting it; the unique_ptr deletes it, and the new text
    // goes back at the same row.
    std::unique_ptr<QListWidgetItem>(m_listModels->takeItem(line)).reset();
    m_listModels->insertItem(line, LineText(*entry));
    m_listModels->clearSelection();
    // With no current row, the next movement key goes through eventFilter to the first or last
    // line.
    m_listModels->setCurrentRow(-1);
}

void CModelSelectDlg::OnDeleteModel()
{
    const int line = SelectedLine();
    if (line < 0)
        return;
    // The line goes first and the signal comes before RemoveAt, so listeners can still read the
    // entry. Removing line i together with entry i keeps the indices paired.
    std::unique_ptr<QListWidgetItem>(m_listModels->takeItem(line)).reset();
    emit entryDeleting(m_pCatalog->GetAt(static_cast<std::size_t>(line)));
    m_pCatalog->RemoveAt(static_cast<std::size_t>(line));
    m_listModels->clearSelection();
    // Deleting the last entry can bring the hint back if the catalogue file is absent.
    UpdateSampleHint();
}
