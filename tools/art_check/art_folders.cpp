#include "tools/art_check/art_folders.h"

#include "art/art_layout.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>

#include <algorithm>

namespace velmora::revision {

namespace {

const QString NOMBRE_ART = QStringLiteral("ART");
const QString NOMBRE_OSDXMB = QStringLiteral("OSDXMB");

bool mismo_nombre(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The folders directly in `carpeta`, links left out, sorted by name.
QStringList subcarpetas(const QString& carpeta)
{
    return QDir(carpeta).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks |
                                       QDir::Hidden,
                                   QDir::Name);
}

class Busqueda
{
public:
    ResultadoBusqueda resultado;

    void legible_o_error(const QString& carpeta)
    {
        if (!QFileInfo(carpeta).isReadable())
            resultado.errores.append(
                QStringLiteral("no se puede leer la carpeta %1").arg(QDir::toNativeSeparators(carpeta)));
    }

    void anadir_juegos_osdxmb(const QString& art)
    {
        legible_o_error(art);
        for (const QString& juego : subcarpetas(art)) {
            const QString ruta = art + QLatin1Char('/') + juego;
            legible_o_error(ruta);
            resultado.carpetas.append({Frontend::Osdxmb, ruta});
        }
    }

    void anadir_art(const QString& padre, const QString& art)
    {
        if (mismo_nombre(QFileInfo(padre).fileName(), NOMBRE_OSDXMB)) {
            anadir_juegos_osdxmb(art);
        } else {
            legible_o_error(art);
            resultado.carpetas.append({Frontend::Opl, art});
        }
    }

    void recorrer(const QString& carpeta)
    {
        for (const QString& nombre : subcarpetas(carpeta)) {
            if (mismo_nombre(nombre, CARPETA_ORIGINALES))
                continue;
            const QString ruta = carpeta + QLatin1Char('/') + nombre;
            if (mismo_nombre(nombre, NOMBRE_ART))
                anadir_art(carpeta, ruta);
            else
                recorrer(ruta);
        }
    }
};

} // namespace

ResultadoBusqueda buscar_carpetas_arte(const QString& raiz)
{
    Busqueda busqueda;
    const QFileInfo info(raiz);
    if (!info.isDir() || !info.isReadable()) {
        busqueda.resultado.errores.append(
            QStringLiteral("no se puede leer la carpeta %1").arg(QDir::toNativeSeparators(raiz)));
        return busqueda.resultado;
    }
    // The names of the folders above `raiz` say whether it is an art folder itself.
    const QFileInfo carpeta(QDir::cleanPath(info.absoluteFilePath()));
    const QFileInfo padre(carpeta.absolutePath());
    const QFileInfo abuelo(padre.absolutePath());
    if (mismo_nombre(carpeta.fileName(), NOMBRE_ART))
        busqueda.anadir_art(padre.absoluteFilePath(), carpeta.absoluteFilePath());
    else if (mismo_nombre(padre.fileName(), NOMBRE_ART) &&
             mismo_nombre(abuelo.fileName(), NOMBRE_OSDXMB))
        busqueda.resultado.carpetas.append({Frontend::Osdxmb, carpeta.absoluteFilePath()});
    else
        busqueda.recorrer(carpeta.absoluteFilePath());
    return busqueda.resultado;
}

bool es_nombre_de_imagen(const QString& nombre)
{
    // nombre_para_frontend replaces a picture extension and adds ".png" to any other ending.
    return nombre_para_frontend(nombre) != nombre + QStringLiteral(".png");
}

bool tiene_nombre_frontend(Frontend frontend, const QString& nombre,
                           const QString& nombre_frontend)
{
    return frontend == Frontend::Opl ? nombre == nombre_frontend
                                     : mismo_nombre(nombre, nombre_frontend);
}

ImagenesCarpeta agrupar_imagenes(Frontend frontend, QStringList nombres)
{
    static const QStringList NOMBRES_OSDXMB = {QStringLiteral("icon0.png"),
                                               QStringLiteral("pic1.png"),
                                               QStringLiteral("pic2.png")};
    std::sort(nombres.begin(), nombres.end());
    ImagenesCarpeta imagenes;
    QMap<QString, QStringList> por_nombre;
    for (const QString& nombre : nombres) {
        if (!es_nombre_de_imagen(nombre))
            continue;
        QString destino = nombre_para_frontend(nombre);
        if (frontend == Frontend::Osdxmb) {
            destino = destino.toLower();
            if (!NOMBRES_OSDXMB.contains(destino)) {
                imagenes.sin_grupo.append(nombre);
                continue;
            }
        }
        por_nombre[destino].append(nombre);
    }
    for (auto it = por_nombre.cbegin(); it != por_nombre.cend(); ++it) {
        GrupoArte grupo{it.key(), it.value()};
        std::stable_partition(grupo.miembros.begin(), grupo.miembros.end(),
                              [&](const QString& nombre) {
                                  return tiene_nombre_frontend(frontend, nombre, grupo.nombre_frontend);
                              });
        imagenes.grupos.append(grupo);
    }
    return imagenes;
}

} // namespace velmora::revision
