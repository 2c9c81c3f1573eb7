/*
 * Builds the protocol editor from a monospaced text edit, a problem list and a status line, and
 * keeps all three in step with the text. Each change clears the checked flag and restarts a
 * single-shot timer. When the timer fires, or when the constructor or SetText calls CheckNow, the
 * text is parsed, the problems are stored, the list and status are refilled and the faulty lines
 * are marked. checkChanged goes out both when the text goes stale and when a check ends, so a
 * listener should read Readable() again each time. Activating or clicking a problem reads its line
 * back from the item and moves the cursor there.
 */
#include "CProtocolEditor.h"

#include "CStatusLabel.h"
#include "ProtocolExpansion.h"

#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>

namespace {

// Each problem item carries its line (from 1) under this role, so OnProblemActivated finds the
// line without reading the item's text.
constexpr int kLineRole = Qt::UserRole;
// The tint of a line that cannot be read and the colour of its underline.
const QColor kProblemTint(255, 228, 228);
const QColor kProblemLine(200, 0, 0);

// Makes a label whose mnemonic gives focus to `buddy`; the label has no parent until a layout adds
// it.
QLabel* BuddyLabel(const QString& text, QWidget* buddy)
{
    auto* label = new QLabel(text);
    label->setBuddy(buddy);
    return label;
}

} // namespace

CProtocolEditor::CProtocolEditor(QWidget* parent)
    : QWidget(parent)
{
    m_text = new QPlainTextEdit;
    m_text->setObjectName(QStringLiteral("protocolText"));
    m_text->setAccessibleName(QStringLiteral("Protocol text"));
    m_text->setAccessibleDescription(QStringLiteral("The test protocol, one step a line; F1 shows how to write it."));
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves the focus on rather than typing a tab, so a keyboard user can leave the editor.
    m_text->setTabChangesFocus(true);
    // The editor is at least nine lines tall in the fixed font set above; the font must be set
    // first for this height to match it.
    m_text->setMinimumHeight(m_text->fontMetrics().lineSpacing() * 9);
    m_text->setPlaceholderText(QStringLiteral("Discharge at 1C until 3.0 V\nRest for 30 minutes\n"
                                              "Charge at C/2 until 4.1 V"));

    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("protocolProblems"));
    m_list->setAccessibleName(QStringLiteral("Problems"));
    m_list->setAccessibleDescription(QStringLiteral("The lines that cannot be read; activate one to go to its line."));
    // The list is capped at about four rows of its font, so a long list scrolls rather than
    // pushing the text aside.
    m_list->setMaximumHeight(m_list->fontMetrics().height() * 4);

    m_status = new CStatusLabel(QStringLiteral("Protocol check"));
    m_status->setObjectName(QStringLiteral("protocolCheck"));
    m_status->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(BuddyLabel(QStringLiteral("Protocol te&xt:"), m_text));
    layout->addWidget(m_text, 1);
    layout->addWidget(BuddyLabel(QStringLiteral("Pro&blems:"), m_list));
    layout->addWidget(m_list);
    layout->addWidget(m_status);

    // The timer is single-shot and each change restarts it in OnTextChanged, so the check runs
    // kCheckDelayMs after the last change, not after the first.
    m_timer.setSingleShot(true);
    m_timer.setInterval(kCheckDelayMs);
    connect(&m_timer, &QTimer::timeout, this, &CProtocolEditor::CheckNow);
    connect(m_text, &QPlainTextEdit::textChanged, this, &CProtocolEditor::OnTextChanged);
    // Both activation and a single click jump to the problem's line.
    connect(m_list, &QListWidget::itemActivated, this, &CProtocolEditor::OnProblemActivated);
    connect(m_list, &QListWidget::itemClicked, this, &CProtocolEditor::OnProblemActivated);
    // Checks the empty editor at once, so the status shows the empty message and m_bChecked is
    // true before anything is typed.
    CheckNow();
}

QString CProtocolEditor::Text() const
{
    return m_text->toPlainText();
}

void CProtocolEditor::SetText(const QString& text)
{
    m_text->setPlainText(text);
    // setPlainText emits textChanged, which starts the timer through OnTextChanged; clearing the
    // flag makes the loaded text count as unedited, and CheckNow then stops that timer.
    m_text->document()->setModified(false);
    CheckNow();
}

bool CProtocolEditor::IsEdited() const
{
    return m_text->document()->isModified();
}

void CProtocolEditor::MarkSaved()
{
    m_text->document()->setModified(false);
}

bool CProtocolEditor::Readable() const
{
    // This is false while a change waits for its check, even if the previous check found no
    // problem, so a caller never acts on a protocol older than the text.
    return m_bChecked && m_bReadable;
}

void CProtocolEditor::OnTextChanged()
{
    m_bChecked = false;
    m_timer.start();
    emit checkChanged();
}

void CProtocolEditor::CheckNow()
{
    // A pending check is dropped, so a direct call is not followed by a second check of the same
    // text.
    m_timer.stop();
    // The parser takes UTF-8 bytes; this array must outlive the string_view built from it below.
    const QByteArray text = Text().toUtf8();
    m_problems.clear();
    battsim::Protocol protocol;
    m_bReadable = battsim::ParseProtocol(std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                                         &protocol, &m_problems);
    // An empty editor waits for a protocol: nothing is wrong with it yet.
    m_bEmpty = Text().trimmed().isEmpty();
    if (m_bEmpty)
        m_problems.clear();
    // Only a readable parse is kept; otherwise Checked() gives an empty protocol rather than an
    // older good one.
    m_protocol = m_bReadable ? std::move(protocol) : battsim::Protocol{};
    m_bChecked = true;
    // The list and the status read m_problems, m_bEmpty and m_bReadable, which are all settled
    // above.
    ShowProblems();
    MarkLines();
    emit checkChanged();
}

void CProtocolEditor::ShowProblems()
{
    m_list->clear();
    for (const battsim::ProtocolProblem& problem : m_problems) {
        auto* item = new QListWidgetItem(QString::fromStdString(problem.text), m_list);
        item->setData(kLineRole, problem.line);
    }
    if (m_bEmpty) {
        m_status->SetStatus(QStringLiteral("The editor is empty: write a protocol, open one or fill in a ready one."));
    } else if (m_bReadable) {
        // This counts steps as expanded, not as written; with a count of 1 the status reads "it
        // runs 1 step", with 3 it reads "it runs 3 steps".
        const std::uint64_t steps = battsim::CountExpandedSteps(m_protocol);
        m_status->SetStatus(QStringLiteral("The protocol reads: it runs %1 %2.")
                                .arg(steps)
                                .arg(steps == 1 ? QStringLiteral("step") : QStringLiteral("steps")));
    } else {
        // With two problems the status reads "2 problems: the protocol cannot run until they are
        // put right."
        const auto count = static_cast<int>(m_problems.size());
        m_status->SetStatus(count == 1 ? QStringLiteral("1 problem: the protocol cannot run until it is put right.")
                                       : QStringLiteral("%1 problems: the protocol cannot run until they are put "
                                                        "right.")
                                             .arg(count));
    }
}

void CProtocolEditor::MarkLines()
{
    // Each marked line gets two selections, a full-width tint and then an underline over its
    // words; MarkedLines counts only those with FullWidthSelection set.
    QList<QTextEdit::ExtraSelection> marks;
    // lastLine holds only the previous problem's line, so only consecutive problems on the same
    // line collapse into one mark.
    int lastLine = 0;
    for (const battsim::ProtocolProblem& problem : m_problems) {
        const QTextBlock block = m_text->document()->findBlockByNumber(problem.line - 1);
        // A line with two problems is marked once.
        if (problem.line <= 0 || problem.line == lastLine || !block.isValid())
            continue;
        lastLine = problem.line;
        QTextEdit::ExtraSelection line;
        line.cursor = QTextCursor(block);
        line.format.setBackground(kProblemTint);
        line.format.setProperty(QTextFormat::FullWidthSelection, true);
        marks << line;
        QTextEdit::ExtraSelection words;
        words.cursor = QTextCursor(block);
        // The underline selection runs from the block's start to its end; an empty line gets an
        // empty selection.
        words.cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        words.format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        words.format.setUnderlineColor(kProblemLine);
        marks << words;
    }
    // This replaces every earlier mark, so a line that is put right loses its mark at the next
    // check.
    m_text->setExtraSelections(marks);
}

std::vector<int> CProtocolEditor::MarkedLines() const
{
    std::vector<int> lines;
    // Reads the marks back from the editor rather than from m_problems, so it reports what is
    // drawn.
    for (const QTextEdit::ExtraSelection& mark : m_text->extraSelections()) {
        if (mark.format.property(QTextFormat::FullWidthSelection).toBool())
            lines.push_back(mark.cursor.block().blockNumber() + 1);
    }
    return lines;
}

void CProtocolEditor::GoToLine(int line)
{
    const QTextBlock block = m_text->document()->findBlockByNumber(line - 1);
    if (!block.isValid())
        return;
    m_text->setTextCursor(QTextCursor(block));
    m_text->centerCursor();
    m_text->setFocus(Qt::OtherFocusReason);
}

void CProtocolEditor::OnProblemActivated(QListWidgetItem* item)
{
    // An item without a line gives toInt() 0 and is ignored.
    if (const int line = item->data(kLineRole).toInt(); line > 0)
        GoToLine(line);
}
