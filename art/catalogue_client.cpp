#include "art/catalogue_client.h"

#include "net/http_get.h"
#include "core/diagnostics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>

namespace velmora {

namespace {

// JSON truth as the catalogue's authors meant it: false, null, 0, "", [] and {} are false.
bool es_verdadero(const QJsonValue& valor)
{
    switch (valor.type()) {
    case QJsonValue::Bool:
        return valor.toBool();
    case QJsonValue::Double:
        return valor.toDouble() != 0.0;
    case QJsonValue::String:
        return !valor.toString().isEmpty();
    case QJsonValue::Array:
        return !valor.toArray().isEmpty();
    case QJsonValue::Object:
        return !valor.toObject().isEmpty();
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return false;
    }
    return false;
}

} // namespace

ArtesClasificadas artes_vacias()
{
    ArtesClasificadas artes;
    for (const QString& categoria : CATEGORIAS_ARTE)
        artes.insert(categoria, {});
    return artes;
}

bool hay_artes(const ArtesClasificadas& artes)
{
    for (const QStringList& urls : artes) {
        if (!urls.isEmpty())
            return true;
    }
    return false;
}

QUrl api_url(const Settings& settings)
{
    return QUrl(settings.api_base + QLatin1String(RUTA_API));
}

QByteArray codificar_campo_formulario(const QString& valor)
{
    // Qt leaves exactly the unreserved characters (letters, digits and -._~) as they are and
    // writes every other byte of the UTF-8 form as %XX; a form field writes blanks as '+'.
    return QUrl::toPercentEncoding(valor).replace("%20", "+");
}

QUrl url_consulta_catalogo(const Settings& settings, const QString& codigo_juego)
{
    QUrl url = api_url(settings);
    // The query is handed over already encoded; it holds only unreserved characters, '+' and
    // %XX, which QUrl keeps exactly as they are (a '+' in the code stays %2B on the wire).
    url.setQuery(QString::fromLatin1("juego=" + codificar_campo_formulario(codigo_juego)),
                 QUrl::StrictMode);
    return url;
}

QString nombre_archivo_de_url(const QString& url)
{
    const qsizetype corte =
        std::max(url.lastIndexOf(QLatin1Char('/')), url.lastIndexOf(QLatin1Char('\\')));
    return url.mid(corte + 1);
}

bool son_solo_digitos(const QString& texto)
{
    if (texto.isEmpty())
        return false;
    for (const QChar c : texto) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

QString categoria_candidata(const QString& nombre_base, int piezas_minimas)
{
    const QStringList piezas = nombre_base.split(QLatin1Char('_'));
    if (piezas.size() < std::max(piezas_minimas, 2))
        return {};
    return (son_solo_digitos(piezas.last()) ? piezas.at(piezas.size() - 2) : piezas.last())
        .toUpper();
}

std::optional<QString> categoria_de_url(const QString& url)
{
    const QString candidata =
        categoria_candidata(separar_extension(nombre_archivo_de_url(url)).first, 3);
    if (candidata.isEmpty() || !CATEGORIAS_ARTE.contains(candidata))
        return std::nullopt;
    return candidata;
}

ResultadoCatalogo interpretar_respuesta_catalogo(const QByteArray& cuerpo)
{
    ArtesClasificadas artes = artes_vacias();
    const auto fallo = [&artes](const QString& motivo) {
        return Fallo(FalloCatalogo{motivo, std::move(artes)});
    };

    QJsonParseError error_json;
    const QJsonDocument documento = QJsonDocument::fromJson(cuerpo, &error_json);
    if (error_json.error != QJsonParseError::NoError) {
        return fallo(QStringLiteral("La respuesta no es JSON válido: %1 (posición %2)")
                         .arg(error_json.errorString(), QString::number(error_json.offset)));
    }
    if (!documento.isObject())
        return fallo(QStringLiteral("La respuesta JSON no es un objeto"));

    const QJsonObject objeto = documento.object();
    if (es_verdadero(objeto.value(QLatin1String("error"))))
        return artes;
    const QJsonValue lista_artes = objeto.value(QLatin1String("artes"));
    if (!es_verdadero(lista_artes))
        return artes;
    // A true value that is not a list (text, a number, an object) is an answer we cannot read,
    // not one that has no art.
    if (!lista_artes.isArray())
        return fallo(QStringLiteral("El campo 'artes' no es una lista"));

    const QJsonArray lista = lista_artes.toArray();
    for (qsizetype i = 0; i < lista.size(); ++i) {
        const QJsonValue elemento = lista.at(i);
        if (!elemento.isString())
            return fallo(QStringLiteral("El elemento %1 de 'artes' no es texto").arg(i));
        const QString url = elemento.toString();
        if (const std::optional<QString> categoria = categoria_de_url(url))
            artes[*categoria].append(url);
    }
    return artes;
}

ResultadoCatalogo consultar_catalogo(const Settings& settings, const QString& codigo_juego)
{
    const RespuestaHttp respuesta = http_get(
        settings, url_consulta_catalogo(settings, codigo_juego), settings.catalogue_timeout);
    if (!respuesta.ok())
        return Fallo(FalloCatalogo{respuesta.error, artes_vacias()});
    // Only a 2xx answer carries the catalogue's list; any other (an interim or a redirect that
    // led nowhere) says nothing about the game's art.
    if (!respuesta.exitosa()) {
        return Fallo(FalloCatalogo{
            QStringLiteral("Respuesta HTTP %1 del catálogo: solo una respuesta 2xx trae su lista")
                .arg(respuesta.status),
            artes_vacias()});
    }
    return interpretar_respuesta_catalogo(respuesta.body);
}

void encontrar_artes_online(const Settings& settings, const QString& codigo_juego,
                            MessageQueue<ResultadoCatalogo>& queue)
{
    ResultadoCatalogo resultado = consultar_catalogo(settings, codigo_juego);
    if (!resultado) {
        imprimir_diagnostico(
            QStringLiteral("Error al contactar la API: %1").arg(resultado.error().motivo));
        // URLs sorted before the failure are dropped: the failure is all the search shows.
        queue.put(Fallo(FalloCatalogo{resultado.error().motivo, ArtesClasificadas{}}));
        return;
    }
    queue.put(std::move(resultado));
}

ResultadoCatalogo consultar_catalogo_sync(const Settings& settings, const QString& codigo)
{
    ResultadoCatalogo resultado = consultar_catalogo(settings, codigo);
    if (!resultado) {
        imprimir_diagnostico(QStringLiteral("Error síncrono al contactar la API para %1: %2")
                                 .arg(codigo, resultado.error().motivo));
    }
    return resultado;
}

ArtesClasificadas encontrar_artes_online_sync(const Settings& settings, const QString& codigo)
{
    ResultadoCatalogo resultado = consultar_catalogo_sync(settings, codigo);
    return resultado ? std::move(resultado).value() : resultado.error().artes;
}

} // namespace velmora
