#include "tools/art_check/art_repair.h"

#include "tools/art_check/art_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>
#include <optional>
#include <system_error>

namespace velmora::revision {

namespace {

std::filesystem::path ruta_del_sistema(const QString& ruta)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(ruta.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(ruta).toStdString());
#endif
}

// Why a file in `carpeta` could not be made: a folder that takes no writing says so in words.
QString motivo_escritura(const QString& carpeta, const QString& detalle)
{
    const QFileInfo info(carpeta);
    if (info.isDir() && !info.isWritable())
        return QStringLiteral("la carpeta %1 es de solo lectura")
            .arg(QDir::toNativeSeparators(carpeta));
    return detalle;
}

std::optional<QByteArray> leer(const QString& ruta)
{
    QFile archivo(ruta);
    if (!archivo.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray datos = archivo.readAll();
    if (archivo.error() != QFileDevice::NoError)
        return std::nullopt;
    return datos;
}

} // namespace

bool mismo_archivo(const QString& a, const QString& b)
{
    std::error_code error;
    return std::filesystem::equivalent(ruta_del_sistema(a), ruta_del_sistema(b), error) && !error;
}

Reparador::Reparador(const QString& raiz)
    : m_raiz(QDir::cleanPath(QFileInfo(raiz).absoluteFilePath()))
{
}

QString Reparador::ruta_visible(const QString& ruta) const
{
    return QDir::toNativeSeparators(QDir(m_raiz).relativeFilePath(ruta));
}

Cambio Reparador::escribir(const QString& ruta, const QByteArray& datos) const
{
    const QString carpeta = QFileInfo(ruta).absolutePath();
    if (!QDir().mkpath(carpeta))
        return {motivo_escritura(QFileInfo(carpeta).absolutePath(),
                                 QStringLiteral("no se puede crear la carpeta %1")
                                     .arg(QDir::toNativeSeparators(carpeta))),
                {}};
    QSaveFile archivo(ruta);
    if (!archivo.open(QIODevice::WriteOnly) || archivo.write(datos) != datos.size() ||
        !archivo.commit()) {
        const QString detalle = archivo.errorString();
        archivo.cancelWriting();
        return {QStringLiteral("no se puede escribir %1: %2")
                    .arg(ruta_visible(ruta), motivo_escritura(carpeta, detalle)),
                {}};
    }
    return {{}, ruta};
}

QString Reparador::destino_en_originales(const QString& ruta, const QByteArray& datos,
                                         bool* identica) const
{
    const QString relativa = QDir(m_raiz).relativeFilePath(ruta);
    const QString base = m_raiz + QLatin1Char('/') + CARPETA_ORIGINALES + QLatin1Char('/') + relativa;
    const QFileInfo info(base);
    const QString carpeta = info.absolutePath();
    const QString nombre = info.fileName();
    const qsizetype punto = nombre.lastIndexOf(QLatin1Char('.'));
    const QString raiz_nombre = punto > 0 ? nombre.left(punto) : nombre;
    const QString extension = punto > 0 ? nombre.mid(punto) : QString();
    for (int numero = 1;; ++numero) {
        const QString candidato =
            numero == 1 ? base
                        : QStringLiteral("%1/%2 (%3)%4").arg(carpeta, raiz_nombre).arg(numero).arg(extension);
        if (!QFileInfo::exists(candidato)) {
            *identica = false;
            return candidato;
        }
        if (leer(candidato) == datos) {
            *identica = true;
            return candidato;
        }
    }
}

Cambio Reparador::guardar_copia(const QString& ruta, const QByteArray& datos) const
{
    bool identica = false;
    const QString destino = destino_en_originales(ruta, datos, &identica);
    if (identica)
        return {{}, destino};
    return escribir(destino, datos);
}

Cambio Reparador::cambiar_mayusculas(const QString& de, const QString& a) const
{
    // Where names ignore case (Windows, FAT and exFAT drives) a rename to the same name in
    // other letters may keep the old letters, or be refused as a rename onto an existing
    // file: the picture goes through a name of its own first. The original has been kept in
    // velmora-originals/ before this, so a run cut between the two steps loses nothing.
    const QString intermedio = a + QStringLiteral(".velmora-renombrando");
    QFile archivo(de);
    if (!archivo.rename(intermedio))
        return {QStringLiteral("no se puede renombrar %1 como %2: %3")
                    .arg(ruta_visible(de), QFileInfo(a).fileName(),
                         motivo_escritura(QFileInfo(de).absolutePath(), archivo.errorString())),
                {}};
    if (!archivo.rename(a)) {
        const QString error = archivo.errorString();
        archivo.rename(de);
        return {QStringLiteral("no se puede renombrar %1 como %2: %3")
                    .arg(ruta_visible(de), QFileInfo(a).fileName(),
                         motivo_escritura(QFileInfo(de).absolutePath(), error)),
                {}};
    }
    return {{}, a};
}

Cambio Reparador::mover_original(const QString& ruta, const QByteArray* datos_leidos) const
{
    // Most often nothing stands at the original's place in velmora-originals/ yet, and a
    // rename moves it in one step without reading it.
    const QString libre = m_raiz + QLatin1Char('/') + CARPETA_ORIGINALES + QLatin1Char('/') +
                          QDir(m_raiz).relativeFilePath(ruta);
    const QString carpeta = QFileInfo(libre).absolutePath();
    if (!QDir().mkpath(carpeta))
        return {QStringLiteral("no se puede crear la carpeta %1: %2")
                    .arg(QDir::toNativeSeparators(carpeta),
                         motivo_escritura(m_raiz, QStringLiteral("error del sistema"))),
                {}};
    if (!QFileInfo::exists(libre) && QFile::rename(ruta, libre))
        return {{}, libre};

    std::optional<QByteArray> datos;
    if (datos_leidos)
        datos = *datos_leidos;
    else
        datos = leer(ruta);
    if (!datos)
        return {QStringLiteral("no se puede leer %1").arg(ruta_visible(ruta)), {}};
    bool identica = false;
    const QString destino = destino_en_originales(ruta, *datos, &identica);
    if (!identica && !QFile::rename(ruta, destino)) {
        // Another drive: a whole copy first, then the original goes.
        const Cambio copia = escribir(destino, *datos);
        if (!copia.ok())
            return copia;
    }
    if (QFileInfo::exists(ruta)) {
        QFile original(ruta);
        if (!original.remove())
            return {QStringLiteral("no se puede quitar %1 de su carpeta: %2")
                        .arg(ruta_visible(ruta), motivo_escritura(QFileInfo(ruta).absolutePath(),
                                                                  original.errorString())),
                    {}};
    }
    return {{}, destino};
}

} // namespace velmora::revision
