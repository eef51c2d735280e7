#include "tools/art_check/folder_listing.h"

#include "art/file_failure.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace velmora::revision {

namespace {

// The length of the valid UTF-8 sequence at `i`, or 0 when the byte there starts none.
qsizetype secuencia_utf8(const QByteArray& bytes, qsizetype i)
{
    const auto byte = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80)
        return 1;
    qsizetype largo = 0;
    unsigned minimo = 0;
    unsigned punto = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        largo = 2, minimo = 0x80, punto = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        largo = 3, minimo = 0x800, punto = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        largo = 4, minimo = 0x10000, punto = b & 0x07;
    } else {
        return 0;
    }
    if (i + largo > bytes.size())
        return 0;
    for (qsizetype k = 1; k < largo; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        punto = (punto << 6) | (byte(i + k) & 0x3F);
    }
    if (punto < minimo || punto > 0x10FFFF || (punto >= 0xD800 && punto <= 0xDFFF))
        return 0;
    return largo;
}

TipoEntrada tipo_de(const std::filesystem::directory_entry& entrada, const QString& nombre,
                    bool nombre_valido, const QString& carpeta)
{
    // The kind the listing itself gave (no call per entry where the system gives one), the
    // entry's own: a link is asked about before anything that would follow it.
    std::error_code error;
    TipoEntrada tipo = TipoEntrada::Otro;
    if (entrada.is_symlink(error))
        return TipoEntrada::Enlace;
    if (error)
        return TipoEntrada::Otro;
    if (entrada.is_directory(error))
        tipo = TipoEntrada::Carpeta;
    else if (!error && entrada.is_regular_file(error))
        tipo = TipoEntrada::Archivo;
    else
        return TipoEntrada::Otro;
#ifdef Q_OS_WIN
    // Junctions and the other reparse points Windows links with are not all told apart by
    // the standard library there; Qt knows them.
    if (nombre_valido) {
        const QFileInfo info(carpeta + QLatin1Char('/') + nombre);
        if (info.isSymLink() || info.isJunction())
            return TipoEntrada::Enlace;
    }
#else
    Q_UNUSED(nombre);
    Q_UNUSED(nombre_valido);
    Q_UNUSED(carpeta);
#endif
    return tipo;
}

} // namespace

std::filesystem::path ruta_del_sistema(const QString& ruta)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(ruta.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(ruta).toStdString());
#endif
}

QString bytes_escapados(const QByteArray& bytes)
{
    QString texto;
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype largo = secuencia_utf8(bytes, i);
        if (largo == 0 || (largo == 1 && static_cast<unsigned char>(bytes[i]) < 0x20)) {
            texto += QStringLiteral("\\x") +
                     QString::number(static_cast<unsigned char>(bytes[i]), 16)
                         .toUpper()
                         .rightJustified(2, QLatin1Char('0'));
            ++i;
        } else {
            texto += QString::fromUtf8(bytes.constData() + i, largo);
            i += largo;
        }
    }
    return texto;
}

ListadoCarpeta listar_carpeta(const QString& carpeta)
{
    ListadoCarpeta listado;
    std::error_code error;
    std::filesystem::directory_iterator it(ruta_del_sistema(carpeta), error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        EntradaCarpeta entrada;
#ifdef Q_OS_WIN
        entrada.nombre = QString::fromStdWString(it->path().filename().native());
        entrada.nombre_valido = entrada.nombre.isValidUtf16();
        if (!entrada.nombre_valido) {
            // A lone half of a surrogate pair: shown by its code unit.
            QString visible;
            for (const QChar c : entrada.nombre)
                visible += c.isSurrogate()
                               ? QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'))
                               : QString(c);
            entrada.nombre = visible;
        }
#else
        const QByteArray crudo = QByteArray::fromStdString(it->path().filename().native());
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString nombre = utf8(crudo);
        entrada.nombre_valido = !utf8.hasError() && QFile::encodeName(nombre) == crudo;
        entrada.nombre = entrada.nombre_valido ? nombre : bytes_escapados(crudo);
#endif
        entrada.tipo = tipo_de(*it, entrada.nombre, entrada.nombre_valido, carpeta);
        listado.entradas.append(entrada);
    }
    if (error) {
        listado.error = QStringLiteral("no se puede leer la carpeta %1: %2")
                            .arg(QFileInfo(carpeta).filePath(), motivo_de(error, Acceso::Lectura));
        listado.entradas.clear();
    }
    std::sort(listado.entradas.begin(), listado.entradas.end(),
              [](const EntradaCarpeta& a, const EntradaCarpeta& b) { return a.nombre < b.nombre; });
    return listado;
}

} // namespace velmora::revision
