// Renders the program's SVG icon to a square PNG for the icon theme:
//   battsim-render-icon IN.svg SIZE OUT.png
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

// Renders an SVG file into a transparent square PNG. It needs exactly three arguments, or it
// prints the usage and exits with 2. The offscreen platform is set before the QGuiApplication
// exists, so no display is needed. The size comes from std::atoi, so non-numeric text gives 0.
// That, a size above 4096 or an unreadable SVG exits with 1. The art is drawn antialiased over the
// whole image, and the painter is ended before the image is saved.
int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: battsim-render-icon IN.svg SIZE OUT.png\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const int size = std::atoi(argv[2]);
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid() || size <= 0 || size > 4096) {
        std::fprintf(stderr, "battsim-render-icon: %s is not an SVG file or %s no size\n", argv[1], argv[2]);
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    if (!image.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "battsim-render-icon: %s could not be written\n", argv[3]);
        return 1;
    }
    return 0;
}
