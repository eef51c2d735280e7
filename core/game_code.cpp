#include "core/game_code.h"

#include "core/diagnostics.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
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
template <typename At> bool forma_de_codigo(At at, qsizetype inicio)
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
    const auto at = [&](qsizetype i) -> char32_t {
        return nombre.at(i).unicode();
    };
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
    const auto at = [&](qsizetype i) -> char32_t {
        return static_cast<unsigned char>(datos[i]);
    };
    // Every code has '_' at its fifth byte and '.' four bytes later: the C library's memchr
    // finds each '_', and only those with a '.' four bytes on are looked at closer. That reads
    // 2 MiB in well under a millisecond, against tens of milliseconds for reading them from a
    // USB stick. Candidates come in order, so the first that completes a code is the leftmost.
    const qsizetype ultimo = bytes.size() - (LARGO_CODIGO - 4); // last place '_' can stand
    for (qsizetype p = 4; p <= ultimo; ++p) {
        const void* guion = std::memchr(datos + p, '_', size_t(ultimo - p + 1));
        if (!guion)
            break;
        p = static_cast<const char*>(guion) - datos;
        if (datos[p + 4] == '.' && forma_de_codigo(at, p - 4))
            return QString::fromLatin1(datos + p - 4, LARGO_CODIGO).toUpper();
    }
    return std::nullopt;
}

std::optional<QString> obtener_codigo_region(const QString& ruta_imagen)
{
    const QFileInfo info(ruta_imagen);
    const auto fallo = [&](const QString& error) {
        imprimir_diagnostico(
            QStringLiteral("Error en lectura directa para %1: %2").arg(info.fileName(), error));
        return std::nullopt;
    };
    // Only a regular file is read: opening a named pipe would wait for a writer for ever, and
    // a device is no disc image.
    if (info.exists() && !info.isDir() && !info.isFile())
        return fallo(QStringLiteral("no es un archivo normal"));
    QFile archivo(ruta_imagen);
    if (!archivo.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fallo(archivo.errorString());

    // Read in slices that stay in the CPU cache and search each one while it is hot. The last
    // bytes of a slice are carried over, so a code that straddles two slices is still found.
    constexpr qsizetype TROZO = 256 * 1024;
    constexpr qsizetype ARRASTRE = LARGO_CODIGO - 1;
    QByteArray bufer(ARRASTRE + TROZO, Qt::Uninitialized);
    qsizetype arrastre = 0;
    qint64 restante = BYTES_BUSQUEDA_IMAGEN;
    while (restante > 0) {
        const qint64 leidos =
            archivo.read(bufer.data() + arrastre, std::min<qint64>(TROZO, restante));
        if (leidos < 0)
            return fallo(archivo.errorString());
        if (leidos == 0)
            break;
        restante -= leidos;
        const qsizetype total = arrastre + qsizetype(leidos);
        if (std::optional<QString> codigo =
                buscar_codigo_en_bytes(QByteArrayView(bufer.constData(), total)))
            return codigo;
        arrastre = std::min(total, ARRASTRE);
        std::memmove(bufer.data(), bufer.constData() + total - arrastre, size_t(arrastre));
    }
    return std::nullopt;
}

} // namespace velmora
