#pragma once

#include "core/message_queue.h"
#include "core/paths.h"
#include "core/resultado.h"
#include "core/settings.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace velmora {

// The seven art categories, in the order in which every answer holds them.
inline const QStringList CATEGORIAS_ARTE = {
    QStringLiteral("BG"),  QStringLiteral("COV"), QStringLiteral("COV2"), QStringLiteral("ICO"),
    QStringLiteral("LAB"), QStringLiteral("LGO"), QStringLiteral("SCR"),
};

// Category code -> picture URLs in the catalogue's order (a URL listed twice stands twice).
// The codes sort alphabetically in exactly the order BG, COV, COV2, ICO, LAB, LGO, SCR, so the
// ordered map iterates in that order. The normal form holds all seven keys; the empty form (no
// keys) only ever comes with the failure of an asynchronous request.
using ArtesClasificadas = QMap<QString, QStringList>;

// The normal form with seven empty lists.
ArtesClasificadas artes_vacias();

// True when some category holds at least one URL.
bool hay_artes(const ArtesClasificadas& artes);

// Path of the catalogue endpoint, appended to the scheme and host of settings.api_base.
inline constexpr auto RUTA_API = "/api.php";

// API_URL: the endpoint itself, without a query.
QUrl api_url(const Settings& settings);

// A value encoded as an HTML form field: blank as '+', letters, digits and _.-~ as they are,
// every other byte of its UTF-8 form as %XX.
QByteArray codificar_campo_formulario(const QString& valor);

// API_URL with the one query parameter juego=<code>, encoded as a form field.
QUrl url_consulta_catalogo(const Settings& settings, const QString& codigo_juego);

// Text after the last slash or backslash of a URL (query and fragment included).
QString nombre_archivo_de_url(const QString& url);

// True for a non-empty text of ASCII digits only.
bool son_solo_digitos(const QString& texto);

// The category a base name announces, upper-cased: its last piece between underscores, or the
// one before when the last is all digits. Empty when it has fewer than `piezas_minimas` pieces.
// The catalogue's sorting asks for three pieces; the OSDXMB file names make do with two.
QString categoria_candidata(const QString& nombre_base, int piezas_minimas);

// The art category of a picture URL, or no value when it has none: the base name needs at
// least three underscore-separated pieces; a trailing all-digit piece is skipped; the piece
// taken, upper-cased, must be one of the seven codes.
std::optional<QString> categoria_de_url(const QString& url);

// Why the catalogue's answer could not be read, and `artes`, whatever was sorted before the
// failure (the normal form, except for the worker's message, see encontrar_artes_online).
struct FalloCatalogo
{
    QString motivo;
    ArtesClasificadas artes;
};

// The catalogue's answer: the game's art in the normal form, or what failed. A catalogue that
// answered and has no art is no failure.
using ResultadoCatalogo = Resultado<ArtesClasificadas, FalloCatalogo>;

// Reads one answer body: a JSON object whose true `error` means no art, and whose `artes` lists
// picture URLs, each sorted into its category or skipped.
ResultadoCatalogo interpretar_respuesta_catalogo(const QByteArray& cuerpo);

// Asks the catalogue for one game code and sorts the answer. Blocks up to the catalogue
// time-out per wait; prints nothing. No connection, a time-out, a status outside 2xx and a body
// that is not the catalogue's JSON are failures.
ResultadoCatalogo consultar_catalogo(const Settings& settings, const QString& codigo_juego);

// Body of the catalogue worker: puts exactly one answer into `queue` and returns. On failure it
// prints "Error al contactar la API: {error}" and delivers the failure's description, which the
// search shows (an outage is not "no art"), with the empty form of `artes` (no keys).
void encontrar_artes_online(const Settings& settings, const QString& codigo_juego,
                            MessageQueue<ResultadoCatalogo>& queue);

// The same request for a caller that waits for it. On failure it prints
// "Error síncrono al contactar la API para {codigo}: {error}"; the failure's `artes` is the map
// as it stood (all seven keys).
ResultadoCatalogo consultar_catalogo_sync(const Settings& settings, const QString& codigo);

// Only the map of consultar_catalogo_sync, also the one as it stood at a failure.
ArtesClasificadas encontrar_artes_online_sync(const Settings& settings, const QString& codigo);

} // namespace velmora
