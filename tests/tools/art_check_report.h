#pragma once

#include <QDir>
#include <QMap>
#include <QRegularExpression>
#include <QString>

namespace velmora::test {

// The verdict of each picture in velmora-art-check's report, by its path with '/'.
inline QMap<QString, QString> veredictos(const QString& salida)
{
    static const QRegularExpression linea(
        QStringLiteral(R"(^\[(OPL|OSDXMB)\] (.+?): ([^(]+?)(?: \(.*\))?$)"),
        QRegularExpression::MultilineOption);
    QMap<QString, QString> encontrados;
    for (auto it = linea.globalMatch(salida); it.hasNext();) {
        const auto m = it.next();
        encontrados.insert(QDir::fromNativeSeparators(m.captured(2)), m.captured(3));
    }
    return encontrados;
}

} // namespace velmora::test
