#include "CDataExchange.h"

#include "CMessageBox.h"
#include "CTemplateDialog.h"
#include "DataExchangeRules.h"

#include <QByteArray>
#include <QLineEdit>
#include <QVariant>

#include <algorithm>

namespace {

// What an edit showed and the bytes it showed them for, kept on the edit.
constexpr const char* kShownText = "battsimShownText";
constexpr const char* kShownBytes = "battsimShownBytes";

} // namespace

QString CDataExchange::TextForBytes(std::string_view bytes)
{
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const QString text = QString::fromUtf8(view);
    if (text.toUtf8() == view)
        return text;
    return QString::fromLatin1(view);
}

CDataExchange::CDataExchange(CTemplateDialog& dialog, bool saveAndValidate)
    : m_bSaveAndValidate(saveAndValidate)
    , m_dialog(dialog)
{
}

QLineEdit* CDataExchange::Edit(int id)
{
    m_pLastEdit = m_dialog.ControlAs<QLineEdit>(id);
    Q_ASSERT(m_pLastEdit);
    return m_pLastEdit;
}

void CDataExchange::Text(int id, double& value)
{
    if (m_bFailed)
        return;
    QLineEdit* edit = Edit(id);
    if (!m_bSaveAndValidate) {
        edit->setText(QString::fromStdString(battsim::ShowDouble(value)));
        return;
    }
    const auto taken = battsim::TakeDouble(edit->text().toStdString());
    if (!taken) {
        Fail(QString::fromUtf8(battsim::kPromptNumber));
        return;
    }
    value = *taken;
}

void CDataExchange::Text(int id, std::string& value)
{
    if (m_bFailed)
        return;
    QLineEdit* edit = Edit(id);
    if (!m_bSaveAndValidate) {
        edit->setText(TextForBytes(value));
        // As the edit holds it: it may drop characters it cannot show.
        edit->setProperty(kShownText, edit->text());
        edit->setProperty(kShownBytes, QByteArray(value.data(), static_cast<qsizetype>(value.size())));
        return;
    }
    // Text the user left as it was shown keeps its bytes, whatever their
    // encoding; text typed or chosen anew is UTF-8, unless the text was
    // Latin-1 and still is: an edited Latin-1 path keeps naming the folders
    // the user did not touch.
    const QVariant shown = edit->property(kShownText);
    const QByteArray shownBytes = edit->property(kShownBytes).toByteArray();
    if (shown.isValid() && edit->text() == shown.toString()) {
        value.assign(shownBytes.constData(), static_cast<std::size_t>(shownBytes.size()));
        return;
    }
    const QString text = edit->text();
    const bool wasLatin1 = shown.isValid() && QString::fromUtf8(shownBytes).toUtf8() != shownBytes;
    const bool fitsLatin1 = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
    const QByteArray bytes = wasLatin1 && fitsLatin1 ? text.toLatin1() : text.toUtf8();
    value.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void CDataExchange::MinMaxDouble(double value, double minimum, double maximum)
{
    if (m_bFailed || !m_bSaveAndValidate)
        return;
    if (value < minimum || value > maximum)
        Fail(QString::fromStdString(battsim::RangeMessage(minimum, maximum)));
}

void CDataExchange::FailWith(const char* message)
{
    if (m_bFailed || !m_bSaveAndValidate)
        return;
    Fail(QString::fromUtf8(message));
}

void CDataExchange::Fail(const QString& message)
{
    m_bFailed = true;
    CMessageBox::Framework(&m_dialog, message, QMessageBox::Warning);
    if (m_pLastEdit) {
        m_pLastEdit->setFocus(Qt::OtherFocusReason);
        m_pLastEdit->selectAll();
    }
}
