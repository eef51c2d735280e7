#include "tools/art_check/art_repair.h"

#include "art/file_failure.h"
#include "picture/picture_check.h"
#include "tools/art_check/art_folders.h"
#include "tools/art_check/folder_listing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

namespace velmora::revision {

namespace {

// Why a file of `necesarios` bytes in `carpeta` could not be made, in words: asked right after
// the call that failed. A folder that takes no writing says so too.
QString motivo_escritura(const QString& carpeta, const QString& detalle, qint64 necesarios = 0)
{
    const QString causa = motivo_de_escritura(carpeta, detalle, necesarios);
    const QFileInfo info(carpeta);
    if (info.isDir() && !info.isWritable())
        return QStringLiteral("%1 (la carpeta %2 es de solo lectura)")
            .arg(causa, QDir::toNativeSeparators(carpeta));
    return causa;
}

bool es_enlace(const QFileInfo& info)
{
    return info.isSymLink() || info.isJunction();
}

// Renames with the system's own call. Qt's refuses when the new name seems to exist, and on
// FUSE's FAT and exFAT drivers a name that differs only in case from one looked up a moment
// before still seems to exist after that file was renamed away (the kernel keeps the looked-up
// name for a while); the folder's listing is what tells, and it is asked first here: a name
// that another file holds in any case is never renamed onto.
std::optional<QString> renombrar(const QString& de, const QString& a)
{
    const QFileInfo origen(de);
    const QFileInfo destino(a);
    if (origen.absolutePath() == destino.absolutePath()) {
        for (const EntradaCarpeta& entrada : listar_carpeta(destino.absolutePath()).entradas) {
            if (entrada.nombre.compare(destino.fileName(), Qt::CaseInsensitive) == 0 &&
                entrada.nombre != origen.fileName())
                return QStringLiteral("ya hay un archivo %1").arg(entrada.nombre);
        }
    } else if (destino.exists() || es_enlace(destino)) {
        return QStringLiteral("ya hay un archivo %1").arg(destino.fileName());
    }
    std::error_code error;
    std::filesystem::rename(ruta_del_sistema(de), ruta_del_sistema(a), error);
    if (error)
        return motivo_de(error, Acceso::Escritura);
    return std::nullopt;
}

} // namespace

Lectura leer_archivo(const QString& ruta)
{
    QFile archivo(ruta);
    olvidar_error_del_sistema();
    if (!archivo.open(QIODevice::ReadOnly))
        return {std::nullopt, motivo_del_sistema(Acceso::Lectura, archivo.errorString())};
    QByteArray datos = archivo.readAll();
    if (archivo.error() != QFileDevice::NoError)
        return {std::nullopt, motivo_del_sistema(Acceso::Lectura, archivo.errorString())};
    return {std::move(datos), {}};
}

bool mismo_archivo(const QString& a, const QString& b)
{
    const QFileInfo info_a(a);
    const QFileInfo info_b(b);
    if (info_a.absoluteFilePath() == info_b.absoluteFilePath())
        return true;
    if (info_a.absolutePath() == info_b.absolutePath() &&
        info_a.fileName().compare(info_b.fileName(), Qt::CaseInsensitive) == 0) {
        if (!info_a.exists() || !info_b.exists())
            return false;
        bool lista_a = false;
        bool lista_b = false;
        for (const EntradaCarpeta& entrada : listar_carpeta(info_a.absolutePath()).entradas) {
            lista_a = lista_a || entrada.nombre == info_a.fileName();
            lista_b = lista_b || entrada.nombre == info_b.fileName();
        }
        // Both names open a file, but the folder holds only one of them.
        if (!lista_a || !lista_b)
            return true;
    }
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

QString Reparador::enlace_en_camino(const QString& ruta) const
{
    const QString relativa = QDir(m_raiz).relativeFilePath(QDir::cleanPath(ruta));
    QString camino = m_raiz;
    for (const QString& parte : relativa.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (parte == QLatin1String(".."))
            return QDir::cleanPath(ruta); // outside the given folder: never touched
        camino += QLatin1Char('/') + parte;
        const QFileInfo info(camino);
        if (es_enlace(info))
            return camino;
        if (!info.exists())
            break;
    }
    return {};
}

QString Reparador::rechazo_por_enlace(const QString& ruta, const QString& que) const
{
    const QString enlace = enlace_en_camino(ruta);
    if (enlace.isEmpty())
        return {};
    if (enlace == QDir::cleanPath(ruta))
        return QStringLiteral("no se puede %1 %2: es un enlace, que no se sigue").arg(que, ruta_visible(ruta));
    return QStringLiteral("no se puede %1 %2: %3 es un enlace, que no se sigue")
        .arg(que, ruta_visible(ruta), ruta_visible(enlace));
}

Cambio Reparador::escribir(const QString& ruta, const QByteArray& datos) const
{
    if (const QString rechazo = rechazo_por_enlace(ruta, QStringLiteral("escribir")); !rechazo.isEmpty())
        return {rechazo, {}};
    const QString carpeta = QFileInfo(ruta).absolutePath();
    olvidar_error_del_sistema();
    if (!QDir().mkpath(carpeta))
        return {QStringLiteral("no se puede escribir %1: %2 (al crear la carpeta %3)")
                    .arg(ruta_visible(ruta),
                         motivo_escritura(QFileInfo(carpeta).absolutePath(), {}, datos.size()),
                         ruta_visible(carpeta)),
                {}};
    QSaveFile archivo(ruta);
    archivo.setDirectWriteFallback(false);
    const auto fallo = [&] {
        const QString motivo = motivo_escritura(carpeta, archivo.errorString(), datos.size());
        archivo.cancelWriting();
        return Cambio{QStringLiteral("no se puede escribir %1: %2").arg(ruta_visible(ruta), motivo), {}};
    };
    // Unbuffered, so that a write that fails is the system's own and says why (a full disk);
    // a buffered one reports only an unknown error at the end. A short write is no error to Qt:
    // write on until everything is out or the system gives its reason.
    olvidar_error_del_sistema();
    if (!archivo.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fallo();
    for (qint64 escritos = 0; escritos < datos.size();) {
        olvidar_error_del_sistema();
        const qint64 n = archivo.write(datos.constData() + escritos, datos.size() - escritos);
        if (n <= 0)
            return fallo();
        escritos += n;
    }
    olvidar_error_del_sistema();
    if (!archivo.commit()) {
        const QString motivo = motivo_escritura(carpeta, archivo.errorString(), datos.size());
        return {QStringLiteral("no se puede escribir %1: %2").arg(ruta_visible(ruta), motivo), {}};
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
        const QFileInfo en_originales(candidato);
        if (!en_originales.exists() && !es_enlace(en_originales)) {
            *identica = false;
            return candidato;
        }
        // A link there is no copy of ours, whatever it points to.
        if (!es_enlace(en_originales) && leer_archivo(candidato).datos == datos) {
            *identica = true;
            return candidato;
        }
    }
}

Cambio Reparador::guardar_copia(const QString& ruta, const QByteArray* esperados) const
{
    if (const QString rechazo = rechazo_por_enlace(ruta, QStringLiteral("copiar")); !rechazo.isEmpty())
        return {rechazo, {}};
    const Lectura lectura = leer_archivo(ruta);
    if (!lectura.datos)
        return {QStringLiteral("no se puede leer %1: %2").arg(ruta_visible(ruta), lectura.motivo), {}};
    if (esperados && *lectura.datos != *esperados)
        return {QStringLiteral("%1 ha cambiado mientras se revisaba; se deja como está")
                    .arg(ruta_visible(ruta)),
                {}};
    bool identica = false;
    const QString destino = destino_en_originales(ruta, *lectura.datos, &identica);
    if (identica)
        return {{}, destino};
    return escribir(destino, *lectura.datos);
}

Cambio Reparador::cambiar_mayusculas(const QString& de, const QString& a) const
{
    for (const QString& ruta : {de, a}) {
        if (const QString rechazo = rechazo_por_enlace(ruta, QStringLiteral("renombrar"));
            !rechazo.isEmpty())
            return {rechazo, {}};
    }
    // Where names ignore case (Windows, FAT and exFAT drives) a rename to the same name in
    // other letters may keep the old letters, or be refused as a rename onto an existing
    // file: the picture goes through a name of its own first. The original has been kept in
    // velmora-originals/ before this, and a later run finishes a rename cut between the steps.
    const QString intermedio = a + SUFIJO_RENOMBRANDO;
    const auto fallo = [&](const QString& motivo) {
        return Cambio{QStringLiteral("no se puede renombrar %1 como %2: %3")
                          .arg(ruta_visible(de), QFileInfo(a).fileName(), motivo),
                      {}};
    };
    if (const auto motivo = renombrar(de, intermedio))
        return fallo(*motivo);
    if (const auto motivo = renombrar(intermedio, a)) {
        renombrar(intermedio, de);
        return fallo(*motivo);
    }
    return {{}, a};
}

Cambio Reparador::quitar(const QString& ruta) const
{
    if (const QString rechazo = rechazo_por_enlace(ruta, QStringLiteral("quitar")); !rechazo.isEmpty())
        return {rechazo, {}};
    QFile archivo(ruta);
    olvidar_error_del_sistema();
    if (!archivo.remove())
        return {QStringLiteral("no se puede quitar %1 de su carpeta: %2")
                    .arg(ruta_visible(ruta), motivo_escritura(QFileInfo(ruta).absolutePath(),
                                                              archivo.errorString())),
                {}};
    return {};
}

Cambio Reparador::terminar_renombrado(const QString& intermedio, const QString& a) const
{
    for (const QString& ruta : {intermedio, a}) {
        if (const QString rechazo = rechazo_por_enlace(ruta, QStringLiteral("renombrar"));
            !rechazo.isEmpty())
            return {rechazo, {}};
    }
    if (!QFileInfo::exists(a)) {
        if (const auto motivo = renombrar(intermedio, a))
            return {QStringLiteral("no se puede renombrar %1 como %2: %3")
                        .arg(ruta_visible(intermedio), QFileInfo(a).fileName(), *motivo),
                    {}};
        return {{}, a};
    }
    const Lectura en_su_sitio = leer_archivo(a);
    const Lectura sobrante = leer_archivo(intermedio);
    if (en_su_sitio.datos && sobrante.datos && *en_su_sitio.datos == *sobrante.datos)
        return quitar(intermedio);
    return mover_original(intermedio, a);
}

Cambio Reparador::quitar_temporal(const QString& temporal, const QString& final) const
{
    const Lectura sobrante = leer_archivo(temporal);
    if (!sobrante.datos)
        return {QStringLiteral("no se puede leer %1: %2").arg(ruta_visible(temporal), sobrante.motivo), {}};
    const Lectura en_su_sitio = QFileInfo::exists(final) ? leer_archivo(final) : Lectura{};
    if ((en_su_sitio.datos && *en_su_sitio.datos == *sobrante.datos) ||
        !revisar_imagen_completa(*sobrante.datos).ok())
        return quitar(temporal);
    return mover_original(temporal, final);
}

Cambio Reparador::quitar_copia_temporal(const QString& temporal, const QString& final,
                                        bool* quitado) const
{
    *quitado = false;
    const Lectura sobrante = leer_archivo(temporal);
    if (!sobrante.datos)
        return {QStringLiteral("no se puede leer %1: %2").arg(ruta_visible(temporal), sobrante.motivo), {}};
    const Lectura copia = QFileInfo::exists(final) ? leer_archivo(final) : Lectura{};
    if ((copia.datos && *copia.datos == *sobrante.datos) ||
        !revisar_imagen_completa(*sobrante.datos).ok()) {
        *quitado = true;
        return quitar(temporal);
    }
    return {};
}

Cambio Reparador::mover_original(const QString& ruta, const QString& protegida) const
{
    if (!protegida.isEmpty() && mismo_archivo(ruta, protegida))
        return {QStringLiteral("no se mueve %1: es el mismo archivo que %2")
                    .arg(ruta_visible(ruta), ruta_visible(protegida)),
                {}};
    // Most often nothing stands at the original's place in velmora-originals/ yet, and a
    // rename moves it in one step without reading it.
    const QString libre = m_raiz + QLatin1Char('/') + CARPETA_ORIGINALES + QLatin1Char('/') +
                          QDir(m_raiz).relativeFilePath(ruta);
    for (const QString& camino : {ruta, libre}) {
        if (const QString rechazo = rechazo_por_enlace(camino, QStringLiteral("mover"));
            !rechazo.isEmpty())
            return {rechazo, {}};
    }
    const QString carpeta = QFileInfo(libre).absolutePath();
    olvidar_error_del_sistema();
    if (!QDir().mkpath(carpeta))
        return {QStringLiteral("no se puede mover %1: %2 (al crear la carpeta %3)")
                    .arg(ruta_visible(ruta), motivo_escritura(QFileInfo(carpeta).absolutePath(), {}),
                         ruta_visible(carpeta)),
                {}};
    const QFileInfo en_originales(libre);
    if (!en_originales.exists() && !es_enlace(en_originales) && !renombrar(ruta, libre))
        return {{}, libre};

    // Read now: what the verdict was given on may not be what the path holds any more.
    const Lectura lectura = leer_archivo(ruta);
    if (!lectura.datos)
        return {QStringLiteral("no se puede leer %1: %2").arg(ruta_visible(ruta), lectura.motivo), {}};
    bool identica = false;
    const QString destino = destino_en_originales(ruta, *lectura.datos, &identica);
    if (!identica) {
        if (!renombrar(ruta, destino))
            return {{}, destino};
        // Another drive: a whole copy first, then the original goes.
        const Cambio copia = escribir(destino, *lectura.datos);
        if (!copia.ok())
            return copia;
    }
    // A copy of exactly these bytes stands in velmora-originals/: the original may go, if it
    // still holds them.
    if (leer_archivo(ruta).datos != lectura.datos)
        return {QStringLiteral("%1 ha cambiado mientras se movía; se deja como está").arg(ruta_visible(ruta)),
                {}};
    const Cambio quitado = quitar(ruta);
    if (!quitado.ok())
        return quitado;
    return {{}, destino};
}

} // namespace velmora::revision
