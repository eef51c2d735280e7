#include "sources/listing_workers.h"

#include "core/game_code.h"
#include "core/paths.h"
#include "core/text_order.h"
#include "sources/folder_entries.h"
#include "sources/hdl_runner.h"

#include <QRegularExpression>

#include <algorithm>
#include <exception>

namespace velmora {

namespace {

QString texto_fallo_inesperado(const QString& detalle)
{
    return QStringLiteral("Error inesperado al listar los juegos.\n\nDetalle: %1").arg(detalle);
}

} // namespace

void ejecutar_con_mensaje_final(const PublicarListado& publicar,
                                const std::function<void()>& cuerpo)
{
    try {
        cuerpo();
    } catch (const std::exception& e) {
        publicar(MensajeListado::error(texto_fallo_inesperado(QString::fromLocal8Bit(e.what()))));
    } catch (...) {
        publicar(
            MensajeListado::error(texto_fallo_inesperado(QStringLiteral("excepción desconocida"))));
    }
}

void ejecutar_con_mensaje_final(ColaListado& queue, const std::function<void()>& cuerpo)
{
    ejecutar_con_mensaje_final([&queue](MensajeListado m) { queue.put(std::move(m)); }, cuerpo);
}

std::optional<Juego> leer_linea_hdl_toc(const QString& linea)
{
    // The flags column holds one number or several joined by "+" (1+3): a game whose user set
    // more than one flag is as installed as any other.
    static const QRegularExpression patron(
        QStringLiteral(
            R"(^(DVD|CD)\s+\d+KB\s+\d+(?:\+\d+)*\s+.*\s+([A-Z]{4}_[0-9]{3}\.[0-9]{2})\s+(.+)$)"),
        QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = patron.match(linea.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    return Juego{m.captured(3).trimmed(), formatear_codigo_juego(m.captured(2)), std::nullopt};
}

void ordenar_por_nombre(ListaJuegos& juegos)
{
    QList<std::pair<QString, Juego>> con_clave;
    con_clave.reserve(juegos.size());
    for (Juego& j : juegos)
        con_clave.append({clave_orden_nombre(j.nombre), std::move(j)});
    std::stable_sort(con_clave.begin(), con_clave.end(), [](const auto& a, const auto& b) {
        return comparar_puntos_de_codigo(a.first, b.first) < 0;
    });
    juegos.clear();
    for (auto& par : con_clave)
        juegos.append(std::move(par.second));
}

void trabajo_listar_juegos_hdl(const Settings& settings, const QString& dispositivo,
                               ColaListado& queue)
{
    trabajo_listar_juegos_hdl(settings, dispositivo,
                              [&queue](MensajeListado m) { queue.put(std::move(m)); });
}

void trabajo_listar_juegos_hdl(const Settings& settings, const QString& dispositivo,
                               const PublicarListado& publicar)
{
    ejecutar_con_mensaje_final(publicar, [&] {
        const ResultadoHdl r = run_hdl_command(settings, {QStringLiteral("hdl_toc"), dispositivo});
        if (!r.salida) {
            publicar(MensajeListado::error(
                QStringLiteral("No se pudo leer la lista de juegos del disco PS2.\n\nDetalle: %1")
                    .arg(r.error.value_or(QString()))));
            return;
        }
        ListaJuegos juegos;
        for (const QString& linea : r.salida->split(QLatin1Char('\n'))) {
            if (std::optional<Juego> juego = leer_linea_hdl_toc(linea))
                juegos.append(std::move(*juego));
        }
        ordenar_por_nombre(juegos);
        publicar(MensajeListado::resultado(std::move(juegos)));
    });
}

void trabajo_listar_juegos_fs(const QString& carpeta, ColaListado& queue)
{
    trabajo_listar_juegos_fs(carpeta, [&queue](MensajeListado m) { queue.put(std::move(m)); });
}

void trabajo_listar_juegos_fs(const QString& carpeta, const PublicarListado& publicar)
{
    ejecutar_con_mensaje_final(publicar, [&] {
        const ListadoCarpeta listado = listar_nombres_carpeta(carpeta);
        if (listado.estado == ListadoCarpeta::Estado::NoExiste) {
            publicar(MensajeListado::error(
                QStringLiteral("La carpeta '%1' no se encontró.").arg(ultimo_componente(carpeta))));
            return;
        }
        if (listado.estado == ListadoCarpeta::Estado::Fallo) {
            publicar(MensajeListado::error(
                QStringLiteral("No se pudo leer la carpeta '%1'.\n\nDetalle: %2")
                    .arg(ultimo_componente(carpeta), listado.error)));
            return;
        }

        QStringList imagenes;
        for (const QString& nombre : listado.nombres) {
            if (es_nombre_de_imagen(nombre))
                imagenes.append(nombre);
        }
        std::sort(imagenes.begin(), imagenes.end(), [](const QString& a, const QString& b) {
            return comparar_puntos_de_codigo(a, b) < 0;
        });

        const int total = int(imagenes.size());
        ListaJuegos juegos;
        juegos.reserve(total);
        for (int i = 0; i < total; ++i) {
            const QString& archivo = imagenes.at(i);
            const QString nombre = separar_extension(archivo).first;
            publicar(MensajeListado::progreso(i + 1, total, nombre));
            const QString ruta = unir_ruta(carpeta, archivo);
            std::optional<QString> codigo = obtener_codigo_region_de_nombre(nombre);
            if (!codigo)
                codigo = obtener_codigo_region(ruta);
            juegos.append(Juego{nombre, codigo.value_or(CODIGO_NO_ENCONTRADO), ruta});
        }
        ordenar_por_nombre(juegos);
        publicar(MensajeListado::resultado(std::move(juegos)));
    });
}

} // namespace velmora
