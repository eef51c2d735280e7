#include "core/game_code.h"

#include "core/diagnostics.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace velmora {

namespace {

bool es_letra_ascii(char32_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool es_digito_ascii(char32_t c)
{
    return c >= '0' && c <= '9';
}

// Does the 11-character code shape start at `inicio`? `at(i)` returns the character at i.
template <typename At>
bool forma_de_codigo(At at, qsizetype inicio)
{
    for (int i = 0; i < 4; ++i) {
        if (!es_letra_ascii(at(inicio + i)))
            return false;
    }
    return at(inicio + 4) == '_' && es_digito_ascii(at(inicio + 5)) &&
           es_digito_ascii(at(inicio + 6)) && es_digito_ascii(at(inicio + 7)) &&
           at(inicio + 8) == '.' && es_digito_ascii(at(inicio + 9)) &&
           es_digito_ascii(at(inicio + 10));
}

constexpr qsizetype LARGO_CODIGO = 11;

} // namespace

QString formatear_codigo_juego(const QString& texto)
{
    if (texto.isEmpty())
        return texto;

    const QString mayusculas = texto.toUpper();
    // Counted in code points so that a character outside the BMP is never split in two.
    QList<char32_t> limpio;
    for (char32_t c : mayusculas.toUcs4()) {
        if (c != '_' && c != '.' && c != '-' && c != ' ')
            limpio.append(c);
    }
    if (limpio.size() < 5)
        return mayusculas;

    const QString prefijo = QString::fromUcs4(limpio.constData(), 4);
    QString resto = QString::fromUcs4(limpio.constData() + 4, limpio.size() - 4);
    if (limpio.size() - 4 > 2) {
        // Insert before the last two code points (the last two may be surrogate pairs).
        qsizetype corte = resto.size();
        for (int n = 0; n < 2; ++n) {
            --corte;
            if (corte > 0 && resto.at(corte).isLowSurrogate() &&
                resto.at(corte - 1).isHighSurrogate())
                --corte;
        }
        resto.insert(corte, QLatin1Char('.'));
    }
    return prefijo + QLatin1Char('_') + resto;
}

std::optional<QString> obtener_codigo_region_de_nombre(const QString& nombre)
{
    const qsizetype n = nombre.size();
    const auto at = [&](qsizetype i) -> char32_t { return nombre.at(i).unicode(); };
    // Any match has its underscore at position 4 or later; look only where one stands.
    for (qsizetype inicio = 0; inicio + LARGO_CODIGO <= n; ++inicio) {
        if (nombre.at(inicio + 4) != QLatin1Char('_'))
            continue;
        if (forma_de_codigo(at, inicio))
            return nombre.mid(inicio, LARGO_CODIGO).toUpper();
    }
    return std::nullopt;
}

std::optional<QString> buscar_codigo_en_bytes(QByteArrayView bytes)
{
    const char* datos = bytes.data();
    const qsizetype n = bytes.size();
    const auto at = [&](qsizetype i) -> char32_t { return static_cast<unsigned char>(datos[i]); };
    // memchr finds the candidate underscores far faster than a byte-by-byte walk; the leftmost
    // underscore that completes a code gives the leftmost code.
    qsizetype desde = 4;
    while (desde + (LARGO_CODIGO - 4) <= n) {
        const void* hallado = std::memchr(datos + desde, '_', size_t(n - desde - (LARGO_CODIGO - 5)));
        if (!hallado)
            break;
        const qsizetype guion = static_cast<const char*>(hallado) - datos;
        if (forma_de_codigo(at, guion - 4))
            return QString::fromLatin1(datos + guion - 4, LARGO_CODIGO).toUpper();
        desde = guion + 1;
    }
    return std::nullopt;
}

std::optional<QString> obtener_codigo_region(const QString& ruta_imagen)
{
    QFile archivo(ruta_imagen);
    QByteArray inicio;
    bool ok = archivo.open(QIODevice::ReadOnly);
    if (ok) {
        inicio = archivo.read(BYTES_BUSQUEDA_IMAGEN);
        ok = archivo.error() == QFileDevice::NoError;
    }
    if (!ok) {
        imprimir_diagnostico(QStringLiteral("Error en lectura directa para %1: %2")
                                 .arg(QFileInfo(ruta_imagen).fileName(), archivo.errorString()));
        return std::nullopt;
    }
    return buscar_codigo_en_bytes(inicio);
}

} // namespace velmora
