#include "ui/common/SvgImage.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace vk::ui::svg {
namespace {

QImage read(QIODevice* device, QSize pixels) {
    QImageReader reader(device, "svg");
    reader.setAutoDetectImageFormat(false);
    if (!pixels.isEmpty()) {
        reader.setScaledSize(pixels);
    }
    return reader.read();
}

}  // namespace

QImage render(const QByteArray& source, QSize pixels) {
    QBuffer buffer;
    buffer.setData(source);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return {};
    }
    return read(&buffer, pixels);
}

QImage renderFile(const QString& path, QSize pixels) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return read(&file, pixels);
}

QSize defaultSize(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QImageReader reader(&file, "svg");
    reader.setAutoDetectImageFormat(false);
    return reader.size();
}

}  // namespace vk::ui::svg
