#include "StudyPng.h"

#include "AtomicFile.h"
#include "PathWalk.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <filesystem>
#include <memory>

namespace battsim {

namespace {

QtMessageHandler g_previousHandler = nullptr;

// The offscreen platform tells, on every start without a session, that
// XDG_RUNTIME_DIR is not set: nothing the user of a command line can act on.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("QStandardPaths: ")))
        return;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// A Qt application for the drawing (fonts need one) when the process has
// none: the offscreen platform, so that no display is needed.
class CHeadlessApp
{
public:
    CHeadlessApp()
    {
        if (QCoreApplication::instance())
            return;
        g_previousHandler = qInstallMessageHandler(QuietHandler);
        m_app = std::make_unique<QGuiApplication>(m_argc, m_argv);
    }
    ~CHeadlessApp()
    {
        if (!m_app)
            return;
        m_app.reset();
        qInstallMessageHandler(g_previousHandler);
        g_previousHandler = nullptr;
    }
    CHeadlessApp(const CHeadlessApp&) = delete;
    CHeadlessApp& operator=(const CHeadlessApp&) = delete;

private:
    char m_name[12] = "battsim-cli";
    char m_option[10] = "-platform";
    char m_platform[10] = "offscreen";
    char* m_argv[4] = {m_name, m_option, m_platform, nullptr};
    int m_argc = 3;
    std::unique_ptr<QGuiApplication> m_app;
};

} // namespace

namespace {

// Draws what `renderer` holds into PNG bytes; false with `error`.
bool DrawPng(QSvgRenderer& renderer, const std::string& name, std::string* png, std::string* error)
{
    if (!renderer.isValid() || renderer.defaultSize().isEmpty()) {
        *error = name + " cannot be read as an SVG picture";
        return false;
    }
    QImage image(renderer.defaultSize() * kPngScale, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        renderer.render(&painter);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        *error = "the picture of " + name + " could not be encoded as PNG";
        return false;
    }
    png->assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
}

} // namespace

bool RenderSvgTextToPng(const std::string& svg, const std::string& name, std::string* png, std::string* error)
{
    const CHeadlessApp app;
    QSvgRenderer renderer(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
    return DrawPng(renderer, name, png, error);
}

bool RenderSvgToPng(const std::string& svgPath, const std::string& pngPath, std::string* error)
{
    const CHeadlessApp app;
    QSvgRenderer renderer(QString::fromStdString(svgPath));
    std::string png;
    return DrawPng(renderer, svgPath, &png, error) && WriteFileAtomically(pngPath, png, error);
}

bool WriteStudyPngs(const std::string& folder, std::string* error)
{
    for (const char* name : {"plot", "derived"}) {
        const std::string svg = folder + "/" + name + ".svg";
        const std::string png = folder + "/" + name + ".png";
        std::error_code ignored;
        if (!std::filesystem::exists(svg, ignored)) {
            if (std::string(name) == "plot") {
                *error = svg + " is missing";
                return false;
            }
            // A derived plot that the study does not have leaves no stale copy.
            RemoveEntry(png);
            continue;
        }
        if (!RenderSvgToPng(svg, png, error))
            return false;
    }
    return true;
}

} // namespace battsim
