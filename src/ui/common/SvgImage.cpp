#include "ui/common/SvgImage.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>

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

// Parsing a drawing costs far more than keeping its picture: a window being built asks for the
// same few drawings at the same few sizes again and again (every section's symbols, the logos of
// every row), so each drawing is read once per size and its picture kept. The drawings are the
// program's own, a few dozen, so the store stays small. A failed read is kept too: the source
// does not change, so neither would a second try.
struct Rendered {
    QMutex lock;
    QHash<QByteArray, QImage> images;
};

Rendered& rendered() {
    static Rendered store;
    return store;
}

QByteArray keyOf(char kind, const QByteArray& source, QSize pixels) {
    QByteArray key;
    key.reserve(source.size() + 24);
    key.append(kind).append(QByteArray::number(pixels.width())).append('x');
    key.append(QByteArray::number(pixels.height())).append(':').append(source);
    return key;
}

template <typename Read>
QImage kept(const QByteArray& key, Read&& readIt) {
    Rendered& store = rendered();
    {
        const QMutexLocker locker(&store.lock);
        if (const auto found = store.images.constFind(key); found != store.images.cend()) {
            return *found;
        }
    }
    // Read outside the lock: two threads that race only read the same drawing twice.
    QImage image = readIt();
    const QMutexLocker locker(&store.lock);
    store.images.insert(key, image);
    return image;
}

}  // namespace

QImage render(const QByteArray& source, QSize pixels) {
    return kept(keyOf('s', source, pixels), [&source, pixels] {
        QBuffer buffer;
        buffer.setData(source);
        if (!buffer.open(QIODevice::ReadOnly)) {
            return QImage();
        }
        return read(&buffer, pixels);
    });
}

QImage renderFile(const QString& path, QSize pixels) {
    // Only the program's own resources are kept by name: a file on disk may change between reads.
    if (!path.startsWith(QLatin1Char(':'))) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return read(&file, pixels);
    }
    return kept(keyOf('r', path.toUtf8(), pixels), [&path, pixels] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return QImage();
        }
        return read(&file, pixels);
    });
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
