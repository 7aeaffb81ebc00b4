#include "Picture.h"

#include "Jpeg.h"

#include <QFile>

namespace {
QString ResourcePath(const QString& name) {
    return QStringLiteral(":/pictures/") + name;
}
} // namespace

TPicture StoredPicture(const QString& name) {
    TPicture picture(ResourcePath(name));
    // Drawing works on 32-bit pixels; converting once keeps every later copy cheap.
    return picture.isNull() ? picture : picture.convertToFormat(QImage::Format_RGB32);
}

TPicture StoredJpeg(const QString& name) {
    QFile file(ResourcePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    return DecodeJpeg(std::string_view(data.constData(), std::size_t(data.size())));
}
