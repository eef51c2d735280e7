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

class Busqueda
{
public:
    ResultadoBusqueda resultado;

    // The folders directly in `carpeta`, links left out, sorted by name.
    QStringList subcarpetas(const QString& carpeta)
    {
        const ListadoCarpeta listado = listar_carpeta(carpeta);
        if (!listado.error.isEmpty())
            resultado.errores.append(listado.error);
        QStringList nombres;
        for (const EntradaCarpeta& entrada : listado.entradas) {
            if (entrada.tipo != TipoEntrada::Carpeta)
                continue;
            if (entrada.nombre_valido)
                nombres.append(entrada.nombre);
            else
                resultado.errores.append(
                    QStringLiteral("la carpeta %1 tiene un nombre que no es UTF-8; no se revisa")
                        .arg(QDir::toNativeSeparators(carpeta + QLatin1Char('/') + entrada.nombre)));
        }
        return nombres;
    }

    void anadir_juegos_osdxmb(const QString& art)
    {
        for (const QString& juego : subcarpetas(art))
            resultado.carpetas.append({Frontend::Osdxmb, art + QLatin1Char('/') + juego});
    }

    void anadir_art(const QString& padre, const QString& art)
    {
        if (mismo_nombre(QFileInfo(padre).fileName(), NOMBRE_OSDXMB))
            anadir_juegos_osdxmb(art);
        else
            resultado.carpetas.append({Frontend::Opl, art});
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

namespace {

// Files that systems leave beside pictures and that no front-end opens: macOS's AppleDouble
// files (._X_COV.png, which hold no picture at all) and folder settings, Windows's thumbnail
// cache and folder settings.
bool es_del_sistema(const QString& nombre)
{
    return nombre.startsWith(QStringLiteral("._")) ||
           mismo_nombre(nombre, QStringLiteral(".DS_Store")) ||
           mismo_nombre(nombre, QStringLiteral("Thumbs.db")) ||
           mismo_nombre(nombre, QStringLiteral("desktop.ini"));
}

} // namespace

QString final_de_temporal(const QString& nombre)
{
    constexpr qsizetype LETRAS = 6;
    if (nombre.size() < LETRAS + 2 || nombre.at(nombre.size() - LETRAS - 1) != QLatin1Char('.'))
        return {};
    for (qsizetype i = nombre.size() - LETRAS; i < nombre.size(); ++i) {
        const QChar c = nombre.at(i);
        if (c.unicode() > 127 || !c.isLetterOrNumber())
            return {};
    }
    const QString final = nombre.left(nombre.size() - LETRAS - 1);
    return es_nombre_de_imagen(final) ? final : QString();
}

ImagenesCarpeta agrupar_imagenes(Frontend frontend, const QList<EntradaCarpeta>& entradas)
{
    static const QStringList NOMBRES_OSDXMB = {QStringLiteral("icon0.png"),
                                               QStringLiteral("pic1.png"),
                                               QStringLiteral("pic2.png")};
    ImagenesCarpeta imagenes;
    QMap<QString, QStringList> por_nombre;
    for (const EntradaCarpeta& entrada : entradas) {
        const QString& nombre = entrada.nombre;
        if (entrada.tipo == TipoEntrada::Carpeta)
            continue;
        if (!entrada.nombre_valido) {
            imagenes.nombres_no_utf8.append(nombre);
            continue;
        }
        if (es_del_sistema(nombre)) {
            imagenes.del_sistema.append(nombre);
            continue;
        }
        if (nombre.endsWith(SUFIJO_RENOMBRANDO) &&
            es_nombre_de_imagen(nombre.chopped(SUFIJO_RENOMBRANDO.size()))) {
            imagenes.renombrando.append({nombre, nombre.chopped(SUFIJO_RENOMBRANDO.size())});
            continue;
        }
        if (const QString final = final_de_temporal(nombre); !final.isEmpty()) {
            imagenes.temporales.append({nombre, final});
            continue;
        }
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
        if (entrada.tipo == TipoEntrada::Enlace)
            imagenes.enlaces.append(nombre);
        else if (entrada.tipo == TipoEntrada::Otro)
            imagenes.no_archivos.append(nombre);
        por_nombre[destino].append(nombre);
    }
    for (auto it = por_nombre.begin(); it != por_nombre.end(); ++it) {
        GrupoArte grupo{it.key(), it.value()};
        std::sort(grupo.miembros.begin(), grupo.miembros.end());
        std::stable_partition(grupo.miembros.begin(), grupo.miembros.end(),
                              [&](const QString& nombre) {
                                  return tiene_nombre_frontend(frontend, nombre, grupo.nombre_frontend);
                              });
        imagenes.grupos.append(grupo);
    }
    return imagenes;
}

} // namespace velmora::revision
