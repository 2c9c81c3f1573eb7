#pragma once

#include "ProtocolText.h"

#include <QTimer>
#include <QWidget>

#include <vector>

class CStatusLabel;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;

// The protocol editor of the Load sequence window: a plain text editor
// checked as one types (ParseProtocol a moment after the last change), the
// problems listed below it, each line that cannot be read marked in the
// text (a tinted line with its words underlined), and a line that says
// whether the protocol reads. Activating a problem puts the cursor on its
// line. The text counts as edited from the first change after it was
// filled, opened or saved.
class CProtocolEditor final : public QWidget
{
    Q_OBJECT

public:
    // The pause after the last change before the text is checked.
    static constexpr int kCheckDelayMs = 300;

    explicit CProtocolEditor(QWidget* parent = nullptr);

    QString Text() const;
    // Puts `text` in the editor, as not edited, and checks it at once.
    void SetText(const QString& text);
    bool IsEdited() const;
    // The text as it is now is saved: it counts as not edited.
    void MarkSaved();

    // Checks the text now rather than after the pause.
    void CheckNow();
    // The last check is of the text as it is and found no problem.
    bool Readable() const;
    // The protocol of the last check that found no problem.
    const battsim::Protocol& Checked() const { return m_protocol; }
    const std::vector<battsim::ProtocolProblem>& Problems() const { return m_problems; }
    // The lines marked as problems, from 1, in order.
    std::vector<int> MarkedLines() const;
    // Puts the cursor at the start of `line` (from 1) and the focus in the text.
    void GoToLine(int line);

    QPlainTextEdit* TextEdit() const { return m_text; }
    QListWidget* ProblemList() const { return m_list; }
    CStatusLabel* CheckStatus() const { return m_status; }

signals:
    // The text was checked (or changed, and waits for its check).
    void checkChanged();

private:
    void OnTextChanged();
    void ShowProblems();
    void MarkLines();
    void OnProblemActivated(QListWidgetItem* item);

    QPlainTextEdit* m_text = nullptr;
    QListWidget* m_list = nullptr;
    CStatusLabel* m_status = nullptr;
    QTimer m_timer;
    bool m_bChecked = false; // the last check is of the text as it is
    bool m_bReadable = false;
    bool m_bEmpty = true;
    battsim::Protocol m_protocol;
    std::vector<battsim::ProtocolProblem> m_problems;
};
