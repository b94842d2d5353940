#include "Screenshot.h"

#include "platform/Appearance.h"

#include <QApplication>
#include <QDir>
#include <QWidget>

#include <cmath>

namespace vtest {

QString screenshotDir()
{
    const QString dir = QStringLiteral(VOREL_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

QImage renderWidget(QWidget& widget, bool dark, qreal ratio)
{
    const bool wasDark = Appearance::isDark();
    Appearance::setOverride(dark);
    QApplication::processEvents(); // let appearance-change repaints and layouts run
    widget.ensurePolished();
    QImage image((QSizeF(widget.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    widget.render(&image);
    Appearance::setOverride(wasDark);
    return image;
}

void saveShot(const QImage& image, const QString& name)
{
    image.save(QDir(screenshotDir()).filePath(name + QStringLiteral(".png")));
}

std::vector<Shot> renderShots(QWidget& widget, const QString& name)
{
    std::vector<Shot> shots;
    for (bool dark : {false, true}) {
        for (qreal ratio : {1.0, 2.0}) {
            Shot shot{dark, ratio, renderWidget(widget, dark, ratio)};
            saveShot(shot.image, QStringLiteral("%1-%2@%3x").arg(name, dark ? "dark" : "light").arg(int(ratio)));
            shots.push_back(std::move(shot));
        }
    }
    return shots;
}

QColor probe(const QImage& image, QPointF logical)
{
    const qreal r = image.devicePixelRatio();
    return image.pixelColor(int(std::floor(logical.x() * r)), int(std::floor(logical.y() * r)));
}

} // namespace vtest
