/*
 * Turns a dialog template into Qt widgets. The constructor measures the template font to get
 * dialog base units, and ToPixels scales template coordinates with them. Build then creates each
 * control in template order through CreateControl, sinks group boxes to the bottom of the stacking
 * order, and lets labels name the fields beside them. The widget list it builds stays
 * index-parallel to the template's controls, which is how a label's template entry finds its
 * widget. SVG art is drawn to pixmaps at the screen's pixel ratio, and its title names pictures
 * for assistive technology.
 */
#include "CDialogTemplate.h"

#include "CCWGraph.h"

#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QPainter>
#include <QPixmap>
#include <QIcon>

using battsim::ControlKind;
using battsim::ControlTemplate;

namespace {

// The title an SVG picture carries, which says what it shows.
QString ArtTitle(const QString& resource)
{
    QFile file(resource);
    // An unreadable resource gives an empty title, so the picture has no name unless the template
    // gives one.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Built once and shared by every call; only the first title in the file counts, and a file
    // without one gives an empty string.
    static const QRegularExpression title(QStringLiteral("<title>([^<]*)</title>"));
    return title.match(QString::fromUtf8(file.readAll())).captured(1).trimmed();
}

} // namespace

QPixmap CDialogTemplate::RenderArt(const QString& resource, const QSize& size, qreal ratio)
{
    QSvgRenderer renderer(resource);
    // Fits the art's own size inside `size` without distortion: for example, 32x16 art in 100x100
    // becomes 100x50. Art the renderer cannot load has an empty default size, and then the whole
    // requested size is used.
    QSize target = renderer.defaultSize().scaled(size, Qt::KeepAspectRatio);
    if (target.isEmpty())
        target = size;
    // The pixmap is allocated in device pixels and then tagged with the ratio, so 100x50 at ratio
    // 2 holds 200x100 pixels but lays out as 100x50.
    QPixmap pixmap(target * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // Starts transparent, so any area the art leaves uncovered shows the dialog behind it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(target)));
    return pixmap;
}

namespace {

QWidget* CreateControl(const ControlTemplate& control, QWidget* parent, const QRect& rect)
{
    // Only labels use this; buttons always strip the prefix for their accessible name.
    const bool noPrefix = control.flags & battsim::CF_NOPREFIX;
    QWidget* widget = nullptr;
    switch (control.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
        auto* button = new QPushButton(QString::fromUtf8(control.text), parent);
        // The name stays when the button later shows a picture instead.
        button->setAccessibleName(CDialogTemplate::LabelText(control.text, false));
        // Every button may become the default while it has focus, but only a DefPushButton starts
        // as the default.
        button->setAutoDefault(true);
        button->setDefault(control.kind == ControlKind::DefPushButton);
        widget = button;
        break;
    }
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(parent);
        edit->setFrame(control.flags & battsim::CF_BORDER);
        // The edit's text is capped at 32767 characters.
        edit->setMaxLength(32767);
        widget = edit;
        break;
    }
    case ControlKind::Label:
    case ControlKind::CenteredLabel: {
        auto* label = new QLabel(CDialogTemplate::LabelText(control.text, noPrefix), parent);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment((control.kind == ControlKind::CenteredLabel ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
        if (control.flags & battsim::CF_BORDER)
            label->setFrameStyle(QFrame::Box | QFrame::Plain);
        widget = label;
        break;
    }
    case ControlKind::Picture:
    case ControlKind::Icon: {
        auto* label = new QLabel(parent);
        const QString art = QString::fromUtf8(control.text);
        label->setAccessibleName(ArtTitle(art));
        // A natural-size picture takes the art's own size, placed at the rect's top-left; the
        // rect's size is ignored, which is why setGeometry is skipped below.
        if (control.flags & battsim::CF_NATURALSIZE) {
            const QSize natural = QSvgRenderer(art).defaultSize();
            label->setPixmap(CDialogTemplate::RenderArt(art, natural, parent->devicePixelRatioF()));
            label->setGeometry(QRect(rect.topLeft(), natural));
            widget = label;
            break;
        }
        label->setPixmap(CDialogTemplate::RenderArt(art, rect.size(), parent->devicePixelRatioF()));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // A sunken picture gets a frame and is centred within it instead of kept at the top-left.
        if (control.flags & battsim::CF_SUNKEN) {
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            label->setAlignment(Qt::AlignCenter);
        }
        widget = label;
        break;
    }
    case ControlKind::GroupBox:
        widget = new QGroupBox(QString::fromUtf8(control.text), parent);
        break;
    case ControlKind::ListBox: {
        auto* list = new QListWidget(parent);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setSortingEnabled(false);
        widget = list;
        break;
    }
    case ControlKind::HScrollBar:
        widget = new QScrollBar(Qt::Horizontal, parent);
        // An empty range until the owning dialog sets one.
        static_cast<QScrollBar*>(widget)->setRange(0, 0);
        break;
    case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(parent);
        bar->setTextVisible(false);
        widget = bar;
        break;
    }
    case ControlKind::Graph:
        widget = new CCWGraph(parent);
        break;
    }
    if (!(control.flags & battsim::CF_NATURALSIZE))
        widget->setGeometry(rect);
    // A negative id leaves the widget without an object name, so it cannot be looked up by number.
    if (control.id >= 0)
        widget->setObjectName(CDialogTemplate::ObjectName(control.id));
    if (control.flags & battsim::CF_DISABLED)
        widget->setEnabled(false);
    if (control.flags & battsim::CF_HIDDEN)
        widget->hide();
    // The template's own name overrides any accessible name set above, including a button's text
    // or an art title.
    if (control.name)
        widget->setAccessibleName(QString::fromUtf8(control.name));
    return widget;
}

// The label that names a field: the nearest one to its left on its row, or
// else the nearest one just above it, overlapping its column.
const ControlTemplate* LabelOf(const ControlTemplate& field, const std::vector<ControlTemplate>& controls)
{
    const ControlTemplate* found = nullptr;
    int best = 0;
    for (const ControlTemplate& label : controls) {
        if (label.kind != ControlKind::Label)
            continue;
        // On the row means the label's top lies between 2 units above the field's top and the
        // field's vertical middle, and the label starts to the field's left: for a field at y=20
        // with cy=12, a label y from 18 to 26 qualifies.
        const bool sameRow = label.y >= field.y - 2 && label.y <= field.y + field.cy / 2 && label.x < field.x;
        // Above means the label's bottom lies 0 to 4 units above the field's top and the two
        // overlap horizontally.
        const bool above = label.y + label.cy <= field.y && label.y + label.cy >= field.y - 4
            && label.x < field.x + field.cx && label.x + label.cx > field.x;
        if (!sameRow && !above)
            continue;
        // Any label on the row beats one above it.
        const int distance = sameRow ? field.x - label.x : 10000 + field.y - label.y;
        // Strict comparison: on equal distance, the first label in template order is kept.
        if (!found || distance < best) {
            found = &label;
            best = distance;
        }
    }
    return found;
}

// Labels name the edit or list beside them, for assistive technology.
void NameFieldsByLabels(const std::vector<ControlTemplate>& controls, const std::vector<QWidget*>& widgets)
{
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const ControlTemplate& field = controls[i];
        // Only edits and lists are named this way, and a field with a name in the template keeps
        // it.
        if (field.name || (field.kind != ControlKind::Edit && field.kind != ControlKind::ListBox))
            continue;
        const ControlTemplate* label = LabelOf(field, controls);
        if (!label)
            continue;
        // LabelOf returns a pointer into this same vector, so subtracting data() gives the label's
        // index, and the widgets are index-parallel. A Label kind was always created as a QLabel.
        auto* labelWidget = qobject_cast<QLabel*>(widgets[static_cast<std::size_t>(label - controls.data())]);
        labelWidget->setBuddy(widgets[i]);
        // A trailing colon and any spaces after it are dropped: "Voltage: " names the field
        // "Voltage".
        widgets[i]->setAccessibleName(labelWidget->text().remove(QRegularExpression(QStringLiteral(":\\s*$"))));
    }
}

} // namespace

CDialogTemplate::CDialogTemplate(const battsim::DialogTemplate& dialogTemplate)
    : m_template(dialogTemplate)
    , m_font(QString::fromUtf8(dialogTemplate.fontFamily), dialogTemplate.pointSize)
{
    const QFontMetrics metrics(m_font);
    // The average width of the letters, as dialog base units are measured.
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Averages the widths of the 52 letters and halves with rounding, all in integer division: a
    // total advance of 312 gives 312/26 = 12, then (12+1)/2 = 6.
    m_nBaseX = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    m_nBaseY = metrics.height();
}

QRect CDialogTemplate::ToPixels(int x, int y, int cx, int cy) const
{
    // Integer division truncates: with base 6 and height 16, x=30 becomes 45 pixels and y=22
    // becomes 44.
    const auto px = [this](int units) { return units * m_nBaseX / 4; };
    const auto py = [this](int units) { return units * m_nBaseY / 8; };
    return QRect(px(x), py(y), px(cx), py(cy));
}

QSize CDialogTemplate::ClientSize() const
{
    return ToPixels(0, 0, m_template.cx, m_template.cy).size();
}

void CDialogTemplate::Build(QWidget* parent) const
{
    // The parent's font is set first, so the controls inherit the same font whose metrics sized
    // them.
    parent->setFont(m_font);
    std::vector<QWidget*> widgets;
    // The widgets are kept in template order; NameFieldsByLabels depends on index i meaning the
    // same control in both lists.
    widgets.reserve(m_template.controls.size());
    for (const ControlTemplate& control : m_template.controls)
        widgets.push_back(CreateControl(control, parent, ToPixels(control.x, control.y, control.cx, control.cy)));
    // A frame made after the controls it surrounds would lie over them and
    // take their clicks: frames go to the bottom, under everything else.
    for (QWidget* widget : widgets) {
        if (qobject_cast<QGroupBox*>(widget))
            widget->lower();
    }
    // Runs after every widget exists, because a label may come before or after its field in the
    // template.
    NameFieldsByLabels(m_template.controls, widgets);
}

QString CDialogTemplate::LabelText(const char* text, bool noPrefix)
{
    const QString raw = QString::fromUtf8(text);
    if (noPrefix)
        return raw;
    // A label has no mnemonic to show: "&&" is one "&", a single "&" goes.
    QString shown;
    // For example, "&Run" shows "Run", "A && B" shows "A & B", and a trailing lone "&" is dropped.
    for (int i = 0; i < raw.size(); ++i) {
        if (raw[i] == QLatin1Char('&')) {
            if (i + 1 < raw.size() && raw[i + 1] == QLatin1Char('&')) {
                shown += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        shown += raw[i];
    }
    return shown;
}
