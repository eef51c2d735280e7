#include "shell/shell_rules.h"

#include "core/text_order.h"

#include <algorithm>

namespace velmora {

QString titulo_cajas()
{
    return TITLE_PREFIX.chopped(1);
}

QPoint posicion_centrada(int sw, int sh, int ancho, int alto)
{
    return {division_entera_hacia_abajo(sw, 2) - division_entera_hacia_abajo(ancho, 2),
            division_entera_hacia_abajo(sh, 2) - division_entera_hacia_abajo(alto, 2)};
}

QPoint posicion_centrada_en_pantalla(int sw, int sh, int ancho, int alto)
{
    return {std::max(0, division_entera_hacia_abajo(sw - ancho, 2)),
            std::max(0, division_entera_hacia_abajo(sh - alto, 2))};
}

QList<int> orden_de_filas(const QList<QString>& textos, bool descendente)
{
    QList<QString> claves;
    claves.reserve(textos.size());
    for (const QString& t : textos)
        claves.append(clave_orden_nombre(t));
    QList<int> orden(textos.size());
    for (int i = 0; i < orden.size(); ++i)
        orden[i] = i;
    std::stable_sort(orden.begin(), orden.end(), [&](int a, int b) {
        return comparar_puntos_de_codigo(claves.at(a), claves.at(b)) < 0;
    });
    if (descendente)
        std::reverse(orden.begin(), orden.end());
    return orden;
}

EstadoOrden orden_tras_clic(const EstadoOrden& actual, const QString& columna)
{
    if (columna == actual.columna)
        return {columna, !actual.descendente};
    return {columna, false};
}

QString titulo_listado_carpeta(int total)
{
    if (total > 0)
        return QStringLiteral("Juegos Encontrados en la Carpeta (Total: %1)").arg(total);
    return QStringLiteral("La carpeta no contiene juegos ISO.");
}

QString titulo_listado_unidad(const QString& unidad, int total)
{
    if (total > 0)
        return QStringLiteral("Juegos Encontrados en: %1 (Total: %2)")
            .arg(unidad, QString::number(total));
    return QStringLiteral("No se encontraron juegos en %1").arg(unidad);
}

bool longitud_codigo_valida(const QString& texto)
{
    // Characters as the user sees them: a character outside the BMP counts once.
    qsizetype puntos = 0;
    for (auto it = texto.cbegin(); it != texto.cend(); ++it) {
        if (!it->isLowSurrogate())
            ++puntos;
    }
    return puntos <= LONGITUD_MAXIMA_CODIGO;
}

std::optional<int> buscar_juego(const ListaJuegos& juegos, const QString& nombre,
                                const QString& codigo)
{
    for (int i = 0; i < juegos.size(); ++i) {
        if (juegos.at(i).nombre == nombre && juegos.at(i).codigo == codigo)
            return i;
    }
    return std::nullopt;
}

QString texto_literal_de_menu(const QString& texto)
{
    QString r = texto;
    return r.replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace velmora
