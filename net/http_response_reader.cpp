#include "net/http_response_reader.h"

#include <QHash>
#include <QList>

#include <algorithm>

namespace velmora::http {

namespace {

// Far beyond any real status line and header fields; a server that sends more is broken. The
// interim answers before the real one share it, and the trailer has as much again.
constexpr qsizetype LIMITE_CABECERA = 64 * 1024;

// Interim answers (100 Continue, 102 Processing, 103 Early Hints) before the real one: a few at
// most. More are a server stalling, and each would otherwise cost a header's worth of work.
constexpr int MAXIMO_PROVISIONALES = 16;

// Trailer fields are read past; these many are already far more than any server sends.
constexpr int MAXIMO_LINEAS_REMOLQUE = 100;

// A keep-alive time-out beyond this means nothing to a pool that keeps a connection for
// INACTIVIDAD_MAXIMA at most; capped here, before anyone turns it into milliseconds.
constexpr qint64 MAXIMA_INACTIVIDAD_ANUNCIADA = 24 * 60 * 60;

// The status code of a status line (with or without its line end); no value when the line is
// not one.
std::optional<int> codigo_de_estado(QByteArrayView estado)
{
    // HTTP/1.x SP three digits [SP reason]
    if (!estado.startsWith("HTTP/1.") || estado.size() < 12 || estado.at(8) != ' ')
        return std::nullopt;
    if (estado.size() > 12 && estado.at(12) != ' ' && estado.at(12) != '\r' &&
        estado.at(12) != '\n')
        return std::nullopt;
    int codigo = 0;
    for (qsizetype i = 9; i < 12; ++i) {
        const char c = estado.at(i);
        if (c < '0' || c > '9')
            return std::nullopt;
        codigo = codigo * 10 + (c - '0');
    }
    if (codigo < 100 || codigo > 599)
        return std::nullopt;
    return codigo;
}

// The comma-separated tokens of a field's values, trimmed and lower-cased.
QList<QByteArray> fichas(const QList<QByteArray>& valores)
{
    QList<QByteArray> resultado;
    for (const QByteArray& valor : valores) {
        for (const QByteArray& ficha : valor.split(',')) {
            const QByteArray limpia = ficha.trimmed().toLower();
            if (!limpia.isEmpty())
                resultado.append(limpia);
        }
    }
    return resultado;
}

} // namespace

// Takes from the front of `entrada` the bytes that belong to this answer.
void LectorRespuesta::consumir(QByteArray& entrada)
{
    if (!entrada.isEmpty())
        m_recibio_algo = true;
    while (!entrada.isEmpty() || m_estado == Estado::Cuerpo) {
        const Estado antes = m_estado;
        const qsizetype tamano_antes = entrada.size();
        if (m_estado == Estado::Cabecera)
            leer_cabecera(entrada);
        else if (m_estado == Estado::Cuerpo)
            leer_cuerpo(entrada);
        if (m_estado == Estado::Completa || m_estado == Estado::Fallida)
            return;
        if (m_estado == antes && entrada.size() == tamano_antes)
            return; // needs more bytes
    }
}

// No byte will come after those already given.
void LectorRespuesta::fin_de_datos(Cierre cierre)
{
    if (m_estado == Estado::Cuerpo && m_encuadre == Encuadre::HastaCierre) {
        // Over TLS only the close_notify says that the server, not someone on the way, ended
        // the connection.
        if (cierre == Cierre::Cortado) {
            fallar(QStringLiteral("respuesta incompleta: la conexión TLS se cortó sin su "
                                  "cierre (close_notify)"));
            return;
        }
        // Where that cannot be known (Cierre::Inverificable), refusing would refuse every such
        // body, whole ones too. It is handed over as it came, marked hasta_cierre like every body
        // of its kind: it counts as whole only when its content proves it whole (a picture that
        // decodes whole, a JSON object parsed to its end), which the caller checks.
        m_respuesta.hasta_cierre = true;
        m_estado = Estado::Completa;
        return;
    }
    if (m_estado == Estado::Cabecera) {
        fallar(QStringLiteral("la conexión se cerró antes de la respuesta"));
    } else if (m_estado == Estado::Cuerpo && m_encuadre == Encuadre::Longitud) {
        fallar(QStringLiteral("respuesta incompleta: llegaron %1 de %2 bytes")
                   .arg(QString::number(m_respuesta.cuerpo.size()), QString::number(m_longitud)));
    } else if (m_estado == Estado::Cuerpo) {
        fallar(QStringLiteral("respuesta incompleta: la conexión se cerró antes del último "
                              "fragmento"));
    }
}

void LectorRespuesta::fallar(const QString& error)
{
    m_estado = Estado::Fallida;
    m_respuesta.error = error;
    m_respuesta.cuerpo.clear();
}

// The next line of `entrada` without its line end, or no value when it has not all come.
std::optional<QByteArray> LectorRespuesta::tomar_linea(QByteArray& entrada, qsizetype limite)
{
    // Too long whether or not its end has come yet, so that the verdict does not depend on
    // where the bytes were cut.
    const qsizetype fin = entrada.indexOf('\n');
    if ((fin < 0 ? entrada.size() : fin) > limite) {
        fallar(QStringLiteral("línea demasiado larga en la respuesta"));
        return std::nullopt;
    }
    if (fin < 0)
        return std::nullopt;
    QByteArray linea = entrada.left(fin);
    entrada.remove(0, fin + 1);
    if (linea.endsWith('\r'))
        linea.chop(1);
    return linea;
}

void LectorRespuesta::leer_cabecera(QByteArray& entrada)
{
    // The whole header first, so that a field is never read from half a line.
    qsizetype fin = -1;
    for (qsizetype inicio = 0;;) {
        const qsizetype salto = entrada.indexOf('\n', inicio);
        if (salto < 0)
            break;
        const qsizetype largo = salto - inicio;
        if (largo == 0 || (largo == 1 && entrada.at(inicio) == '\r')) {
            if (inicio > 0) {
                fin = salto + 1;
                break;
            }
        }
        inicio = salto + 1;
    }
    // The same limit whether the header came in one read or in many.
    const qsizetype limite = LIMITE_CABECERA - m_cabecera_usada;
    if ((fin < 0 ? entrada.size() : fin) > limite) {
        fallar(QStringLiteral("cabecera de respuesta demasiado larga"));
        return;
    }
    if (fin < 0) {
        // A header still coming counts as progress once its status line shows it is the real
        // answer's, so that a slow header is judged by each wait, as a slow body is.
        const qsizetype salto = entrada.indexOf('\n');
        const std::optional<int> codigo =
            salto < 0 ? std::nullopt : codigo_de_estado(QByteArrayView(entrada).first(salto));
        if (codigo && *codigo >= 200)
            m_cabecera_pendiente = entrada.size();
        return;
    }
    const QByteArray cabecera = entrada.left(fin);
    entrada.remove(0, fin);
    m_cabecera_pendiente = 0;
    interpretar_cabecera(cabecera);
    if (m_estado == Estado::Fallida)
        return;
    if (m_respuesta.status == 0) {
        m_cabecera_usada += fin;
        if (++m_provisionales > MAXIMO_PROVISIONALES)
            fallar(QStringLiteral("demasiadas respuestas provisionales (1xx)"));
    } else {
        m_progreso += fin;
    }
}

void LectorRespuesta::interpretar_cabecera(const QByteArray& cabecera)
{
    QList<QByteArray> lineas = cabecera.split('\n');
    for (QByteArray& linea : lineas) {
        if (linea.endsWith('\r'))
            linea.chop(1);
    }
    const QByteArray& estado = lineas.value(0);
    // Codes outside 100 to 599 have no class to fall back on: nothing says what they mean.
    const std::optional<int> codigo = codigo_de_estado(estado);
    if (!codigo) {
        fallar(QStringLiteral("línea de estado no válida"));
        return;
    }
    const int status = *codigo;
    const bool http10 = estado.at(7) == '0';

    QHash<QByteArray, QList<QByteArray>> campos;
    for (qsizetype i = 1; i < lineas.size(); ++i) {
        const QByteArray& linea = lineas.at(i);
        if (linea.isEmpty())
            continue;
        const qsizetype dos_puntos = linea.indexOf(':');
        // A line folded onto the one before is obsolete and ambiguous, and so is white space
        // between a field's name and its colon, which intermediaries read in different ways:
        // both refused, never trimmed.
        const QByteArray nombre = linea.left(dos_puntos);
        if (dos_puntos <= 0 || nombre.contains(' ') || nombre.contains('\t')) {
            fallar(QStringLiteral("campo de cabecera no válido"));
            return;
        }
        campos[nombre.toLower()].append(linea.mid(dos_puntos + 1).trimmed());
    }

    // An interim answer (such as 100 Continue or 103 Early Hints) precedes the real one.
    if (status < 200) {
        if (status == 101)
            fallar(QStringLiteral("el servidor quiso cambiar de protocolo"));
        return;
    }

    m_respuesta.status = status;
    m_respuesta.razon = estado.mid(13);
    m_respuesta.ubicacion = campos.value("location").value(0);

    const QList<QByteArray> conexion = fichas(campos.value("connection"));
    m_persistente = http10 ? conexion.contains("keep-alive") : !conexion.contains("close");
    for (const QByteArray& parametro : fichas(campos.value("keep-alive"))) {
        if (parametro.startsWith("timeout=")) {
            bool ok = false;
            const qint64 segundos = parametro.mid(8).toLongLong(&ok);
            if (ok && segundos >= 0)
                m_inactividad =
                    std::chrono::seconds(std::min(segundos, MAXIMA_INACTIVIDAD_ANUNCIADA));
        }
    }

    // Pictures and catalogue answers are asked for as they are; a body compressed anyway
    // would be saved or read as garbage.
    for (const QByteArray& codificacion : fichas(campos.value("content-encoding"))) {
        if (codificacion != "identity") {
            fallar(QStringLiteral("contenido codificado como %1 sin pedirlo")
                       .arg(QString::fromLatin1(codificacion)));
            return;
        }
    }

    if (status == 204 || status == 304) {
        m_estado = Estado::Completa;
        return;
    }

    const QList<QByteArray> transferencia = fichas(campos.value("transfer-encoding"));
    if (!transferencia.isEmpty()) {
        if (transferencia != QList<QByteArray>{"chunked"}) {
            fallar(QStringLiteral("codificación de transferencia no admitida"));
            return;
        }
        // With both, the length is not to be trusted, and neither is what follows the
        // answer on this connection.
        if (campos.contains("content-length"))
            m_persistente = false;
        // Transfer codings came with HTTP/1.1: one in an HTTP/1.0 answer may have passed an
        // intermediary that did not understand it, so nothing after it can be trusted.
        if (http10)
            m_persistente = false;
        m_encuadre = Encuadre::Fragmentos;
        m_estado = Estado::Cuerpo;
        return;
    }

    if (campos.contains("content-length")) {
        std::optional<qint64> longitud;
        for (const QByteArray& valor : fichas(campos.value("content-length"))) {
            bool ok = false;
            const qint64 n = valor.toLongLong(&ok);
            const bool digitos = std::all_of(valor.cbegin(), valor.cend(),
                                             [](char c) { return c >= '0' && c <= '9'; });
            if (!ok || !digitos || (longitud && *longitud != n)) {
                fallar(QStringLiteral("Content-Length no válido"));
                return;
            }
            longitud = n;
        }
        if (!longitud) {
            fallar(QStringLiteral("Content-Length no válido"));
            return;
        }
        if (*longitud > m_limite) {
            fallar_por_limite();
            return;
        }
        m_longitud = *longitud;
        m_encuadre = Encuadre::Longitud;
        m_estado = m_longitud == 0 ? Estado::Completa : Estado::Cuerpo;
        return;
    }

    m_encuadre = Encuadre::HastaCierre;
    m_persistente = false;
    m_estado = Estado::Cuerpo;
}

void LectorRespuesta::fallar_por_limite()
{
    fallar(QStringLiteral("La respuesta supera el límite de %1 bytes").arg(m_limite));
    m_respuesta.supera_limite = true;
}

// Moves up to `n` bytes of `entrada` to the body.
qint64 LectorRespuesta::tomar_cuerpo(QByteArray& entrada, qint64 n)
{
    const qsizetype tomados = qsizetype(std::min<qint64>(n, entrada.size()));
    m_respuesta.cuerpo.append(entrada.constData(), tomados);
    entrada.remove(0, tomados);
    m_progreso += tomados;
    return tomados;
}

void LectorRespuesta::leer_cuerpo(QByteArray& entrada)
{
    switch (m_encuadre) {
    case Encuadre::Longitud:
        tomar_cuerpo(entrada, m_longitud - m_respuesta.cuerpo.size());
        if (m_respuesta.cuerpo.size() == m_longitud)
            m_estado = Estado::Completa;
        return;
    case Encuadre::HastaCierre:
        tomar_cuerpo(entrada, entrada.size());
        if (m_respuesta.cuerpo.size() > m_limite)
            fallar_por_limite();
        return;
    case Encuadre::Fragmentos:
        leer_fragmentos(entrada);
        return;
    }
}

void LectorRespuesta::leer_fragmentos(QByteArray& entrada)
{
    while (m_estado == Estado::Cuerpo && !entrada.isEmpty()) {
        switch (m_paso) {
        case PasoFragmento::Tamano: {
            const qsizetype antes = entrada.size();
            const std::optional<QByteArray> linea = tomar_linea(entrada, 1024);
            if (!linea)
                return;
            m_progreso += antes - entrada.size();
            // Extensions after ';' mean nothing to us.
            const qsizetype extension = linea->indexOf(';');
            const QByteArray cifras = (extension < 0 ? *linea : linea->left(extension)).trimmed();
            // Leading zeros add nothing, however many: only the digits after them must fit.
            const qsizetype ceros =
                std::find_if(cifras.cbegin(), cifras.cend(), [](char c) { return c != '0'; }) -
                cifras.cbegin();
            const QByteArray significativas = cifras.mid(ceros);
            bool ok = significativas.isEmpty();
            const qint64 tamano = ok ? 0 : significativas.toLongLong(&ok, 16);
            const bool hexadecimal = !cifras.isEmpty() && significativas.size() <= 15 &&
                                     std::all_of(cifras.cbegin(), cifras.cend(), [](char c) {
                                         return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                                                (c >= 'A' && c <= 'F');
                                     });
            if (!ok || !hexadecimal) {
                fallar(QStringLiteral("tamaño de fragmento no válido"));
                return;
            }
            if (tamano == 0) {
                m_paso = PasoFragmento::Remolque;
            } else if (m_respuesta.cuerpo.size() + tamano > m_limite) {
                fallar_por_limite();
                return;
            } else {
                m_restante_fragmento = tamano;
                m_paso = PasoFragmento::Datos;
            }
            break;
        }
        case PasoFragmento::Datos:
            m_restante_fragmento -= tomar_cuerpo(entrada, m_restante_fragmento);
            if (m_restante_fragmento == 0)
                m_paso = PasoFragmento::FinDatos;
            break;
        case PasoFragmento::FinDatos: {
            // The data ends with a line end; anything else there means the chunk ran on,
            // however the bytes were cut.
            if (entrada == "\r")
                return;
            if (!entrada.startsWith("\r\n") && !entrada.startsWith('\n')) {
                fallar(QStringLiteral("fragmento más largo de lo anunciado"));
                return;
            }
            const qsizetype fin_de_linea = entrada.startsWith('\n') ? 1 : 2;
            entrada.remove(0, fin_de_linea);
            m_progreso += fin_de_linea;
            m_paso = PasoFragmento::Tamano;
            break;
        }
        case PasoFragmento::Remolque: {
            // Trailer fields are read past; an empty line ends the answer. They are no progress,
            // and their number and size are bounded, so that they cannot hold a request open.
            const qsizetype antes = entrada.size();
            const std::optional<QByteArray> linea =
                tomar_linea(entrada, LIMITE_CABECERA - m_remolque);
            if (!linea)
                return;
            m_remolque += antes - entrada.size();
            if (linea->isEmpty()) {
                m_estado = Estado::Completa;
            } else if (++m_lineas_remolque > MAXIMO_LINEAS_REMOLQUE) {
                fallar(QStringLiteral("demasiados campos tras el último fragmento"));
                return;
            }
            break;
        }
        }
    }
}

} // namespace velmora::http
