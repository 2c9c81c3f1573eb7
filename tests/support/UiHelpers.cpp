/*
 * Drives Qt dialogs in tests. CModalScript polls every 10 ms for the active modal window, and each
 * time a different one appears it hands that window the next queued step. The window helpers below
 * queue their steps first and then call OnCommand, which blocks in the dialog's exec() while the
 * script answers it. The remaining functions type, click and wait, and check focus order and
 * accessibility.
 */
#include "UiHelpers.h"

#include "CModelSelectDlg.h"
#include "CSimulatorDlg.h"
#include "CTemplateDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

CModalScript::CModalScript()
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &CModalScript::Poll);
    m_timer.start();
}

CModalScript::~CModalScript() = default;

CModalScript& CModalScript::Then(std::function<void(QWidget*)> step)
{
    m_steps.push_back(std::move(step));
    return *this;
}

CModalScript& CModalScript::ThenCloseBox()
{
    return Then([this](QWidget* window) { RecordBox(window, &m_boxes); });
}

void CModalScript::Poll()
{
    QWidget* active = QApplication::activeModalWidget();
    // The same window as last time has already had its step; each newly active modal window takes
    // exactly one step.
    if (active == m_last)
        return;
    m_last = active;
    // A null active window still resets m_last, so a dialog that opens again later counts as new.
    if (!active || m_steps.empty())
        return;
    auto step = std::move(m_steps.front());
    m_steps.pop_front();
    // The step may open further modal windows; let this poll return first.
    QTimer::singleShot(0, active, [step = std::move(step), window = QPointer<QWidget>(active)] {
        if (window)
            step(window);
    });
}

void RecordBox(QWidget* window, std::vector<CModalScript::Box>* boxes)
{
    auto* box = qobject_cast<QMessageBox*>(window);
    if (!box) {
        // Any other window is recorded with a placeholder caption, its title as the text and icon
        // -1, and is then closed.
        boxes->push_back({QStringLiteral("<not a message box>"), window->windowTitle(), -1});
        window->close();
        return;
    }
    boxes->push_back({box->windowTitle(), box->text(), static_cast<int>(box->icon())});
    box->accept();
}

void SetText(CTemplateDialog& dialog, int id, const QString& text)
{
    auto* edit = dialog.ControlAs<QLineEdit>(id);
    Q_ASSERT(edit);
    edit->setText(text);
}

QString Text(const CTemplateDialog& dialog, int id)
{
    auto* edit = dialog.ControlAs<QLineEdit>(id);
    // An id that names no line edit gives an empty string.
    return edit ? edit->text() : QString();
}

void Click(CTemplateDialog& dialog, int id)
{
    auto* button = dialog.ControlAs<QPushButton>(id);
    Q_ASSERT(button);
    button->click();
}

bool WaitUntil(const std::function<bool()>& condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before any wait, so one that is already true returns at once; qWait
    // keeps events flowing between tests.
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QTest::qWait(10);
    }
    return true;
}

void SelectModelInWindow(CSimulatorDlg& window, int line)
{
    CModalScript script;
    // The step is queued before OnCommand, because that call does not return until the selection
    // dialog closes.
    script.Then([line](QWidget* dialog) {
        auto* select = static_cast<CModelSelectDlg*>(dialog);
        select->ControlAs<QListWidget>(1000)->setCurrentRow(line);
        Click(*select, 1);
    });
    window.OnCommand(CSimulatorDlg::ID_SELECT_BATTERY);
}

std::vector<CModalScript::Box> AcceptAnalysisInWindow(CSimulatorDlg& window, int command,
                                                      const std::function<void(CTemplateDialog&)>& edit,
                                                      const std::function<bool()>& done, int milliseconds)
{
    CModalScript script;
    script.Then([edit](QWidget* dialog) {
        auto* analysis = static_cast<CTemplateDialog*>(dialog);
        if (edit)
            edit(*analysis);
        Click(*analysis, 1);
    });
    // A second step records and closes any box the run shows afterwards.
    script.ThenCloseBox();
    window.OnCommand(command);
    if (done && !WaitUntil(done, milliseconds))
        ADD_FAILURE() << "the analysis did not end in time";
    // A box may follow the end of the run.
    QTest::qWait(done ? 100 : 50);
    return script.Boxes();
}

QString AccessibleText(QWidget* widget, QAccessible::Text kind)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    // A placeholder rather than an empty string tells a missing interface apart from an empty
    // text.
    return accessible ? accessible->text(kind) : QStringLiteral("<no accessible interface>");
}

std::function<void(QWidget*)> AnswerBox(const char* name, QString* text)
{
    return [name, text](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        ASSERT_NE(box, nullptr);
        *text = box->text();
        auto* button = box->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
    };
}

QChar Mnemonic(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&'))
            continue;
        // '&&' is a literal ampersand and is stepped over, and i + 1 < size ignores a trailing
        // '&'. Example: "Save && &Quit" gives 'q'.
        if (text[i + 1] != QLatin1Char('&'))
            return text[i + 1].toLower();
        ++i;
    }
    return QChar();
}

void ExpectTabOrder(QWidget* window, const std::vector<QWidget*>& expected)
{
    QWidget* at = expected.front();
    for (std::size_t n = 1; n < expected.size(); ++n) {
        // Walks the focus chain past controls that Tab would skip, but stops at expected[n] even
        // when it is one of them.
        do
            at = at->nextInFocusChain();
        while (at != expected[n] && !((at->focusPolicy() & Qt::TabFocus) && at->isVisibleTo(window) && at->isEnabled()));
        EXPECT_EQ(at, expected[n]) << n << ": " << at->objectName().toStdString();
        // Starting each step from expected[n] keeps one wrong link from failing every later one.
        at = expected[n];
    }
}
