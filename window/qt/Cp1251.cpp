#include "window/qt/Cp1251.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace qtface {

std::optional<std::string> EncodeText(const QString& text) {
    QStringEncoder encoder("windows-1251");
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError() || !encoder.isValid()) return std::nullopt;
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::optional<char> EncodeChar(QChar ch) {
    const auto octets = EncodeText(QString(ch));
    if (!octets || octets->size() != 1) return std::nullopt;
    return (*octets)[0];
}

QString Decode(const std::string& octets) {
    // A fresh decoder each time: the code page is one octet a character, so
    // no state may carry over between frames.
    QStringDecoder decoder("windows-1251");
    return decoder.decode(QByteArrayView(octets.data(), static_cast<qsizetype>(octets.size())));
}

}  // namespace qtface
