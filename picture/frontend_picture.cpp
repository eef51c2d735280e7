#include "picture/frontend_picture.h"

#include "picture/lanczos.h"
#include "picture/picture_scaling.h"
#include "picture/png_chunks.h"
#include "picture/png_writer.h"

#include <QtEndian>

#include <algorithm>

namespace velmora {

namespace {

// Blocks of pixels in video memory, and how many blocks across and down a page groups.
struct Bloques
{
    int ancho;
    int alto;
};

qint64 redondear_arriba(qint64 valor, qint64 multiplo)
{
    return (valor + multiplo - 1) / multiplo * multiplo;
}

QByteArray formato_por_firma(QByteArrayView datos)
{
    if (datos.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8)))
        return "PNG";
    if (datos.size() >= 3 && static_cast<uchar>(datos[0]) == 0xFF &&
        static_cast<uchar>(datos[1]) == 0xD8 && static_cast<uchar>(datos[2]) == 0xFF)
        return "JPEG";
    if (datos.startsWith("GIF87a") || datos.startsWith("GIF89a"))
        return "GIF";
    if (datos.startsWith("BM"))
        return "BMP";
    if (datos.size() >= 12 && datos.startsWith("RIFF") && datos.sliced(8, 4) == "WEBP")
        return "WEBP";
    return {};
}

// Whether a PNG header's bit depth is one the format allows for its colour type.
bool profundidad_valida(int tipo_color, int profundidad)
{
    switch (tipo_color) {
    case 0:
        return profundidad == 1 || profundidad == 2 || profundidad == 4 || profundidad == 8 ||
               profundidad == 16;
    case 3:
        return profundidad == 1 || profundidad == 2 || profundidad == 4 || profundidad == 8;
    case 2:
    case 4:
    case 6:
        return profundidad == 8 || profundidad == 16;
    default:
        return false;
    }
}

bool cabe(QSize tamano)
{
    return tamano.width() <= LADO_MAXIMO_FRONTEND && tamano.height() <= LADO_MAXIMO_FRONTEND &&
           bytes_textura(tamano, FormatoTextura::Color32) <= PRESUPUESTO_TEXTURA_FRONTEND;
}

// A count of bytes with its thousands separated by dots, as Spanish writes them ("1.474.560").
QString con_millares(qint64 valor)
{
    QString texto = QString::number(valor);
    for (qsizetype i = texto.size() - 3; i > 0; i -= 3)
        texto.insert(i, QLatin1Char('.'));
    return texto;
}

QString texto_tamano(QSize tamano)
{
    return QStringLiteral("%1×%2").arg(tamano.width()).arg(tamano.height());
}

// True when some pixel of `imagen` (ARGB32) is not fully opaque.
bool usa_transparencia(const QImage& imagen)
{
    for (int y = 0; y < imagen.height(); ++y) {
        const auto* fila = reinterpret_cast<const QRgb*>(imagen.constScanLine(y));
        if (std::any_of(fila, fila + imagen.width(), [](QRgb p) { return qAlpha(p) != 255; }))
            return true;
    }
    return false;
}

} // namespace

qint64 bytes_textura(QSize tamano, FormatoTextura formato)
{
    if (tamano.isEmpty())
        return 0;
    // The block of each format, and the table that rounds the number of blocks up: the first
    // row whose limits both counts keep to gives the multiples.
    struct Fila
    {
        qint64 max_ancho, max_alto, multiplo_ancho, multiplo_alto;
    };
    Bloques bloque{8, 8};
    const Fila* tabla = nullptr;
    static constexpr Fila TABLA_GENERAL[] = {
        {2, 1, 1, 1}, {4, 2, 2, 2}, {8, 4, 4, 4}, {-1, -1, 8, 4}};
    static constexpr Fila TABLA_4_BITS[] = {
        {1, 2, 1, 1}, {2, 4, 2, 2}, {4, 8, 4, 4}, {-1, -1, 4, 8}};
    switch (formato) {
    case FormatoTextura::Color32:
        bloque = {8, 8};
        tabla = TABLA_GENERAL;
        break;
    case FormatoTextura::Paleta8:
        bloque = {16, 16};
        tabla = TABLA_GENERAL;
        break;
    case FormatoTextura::Paleta4:
        bloque = {32, 16};
        tabla = TABLA_4_BITS;
        break;
    }
    qint64 ancho = (qint64{tamano.width()} + bloque.ancho - 1) / bloque.ancho;
    qint64 alto = (qint64{tamano.height()} + bloque.alto - 1) / bloque.alto;
    for (int i = 0;; ++i) {
        const Fila& fila = tabla[i];
        if (fila.max_ancho < 0 || (ancho <= fila.max_ancho && alto <= fila.max_alto)) {
            ancho = redondear_arriba(ancho, fila.multiplo_ancho);
            alto = redondear_arriba(alto, fila.multiplo_alto);
            break;
        }
    }
    // Every block is 256 bytes, whatever the format.
    return ancho * alto * 256;
}

QString CargaFrontend::descripcion() const
{
    switch (motivo) {
    case MotivoNoCarga::Ninguno:
        return {};
    case MotivoNoCarga::NoEsPng:
        return formato.isEmpty()
                   ? QStringLiteral("no es una imagen PNG")
                   : QStringLiteral("es %1, no PNG").arg(QString::fromLatin1(formato));
    case MotivoNoCarga::CabeceraInvalida:
        return QStringLiteral("la cabecera PNG (IHDR) no es válida");
    case MotivoNoCarga::Gris:
        return QStringLiteral("es un PNG en escala de grises");
    case MotivoNoCarga::LadoExcesivo:
        return QStringLiteral("mide %1 píxeles, más de %2 de lado")
            .arg(texto_tamano(tamano))
            .arg(LADO_MAXIMO_FRONTEND);
    case MotivoNoCarga::TexturaExcesiva:
        return QStringLiteral("su textura (%1) ocupa %2 bytes, más de %3")
            .arg(texto_tamano(tamano), con_millares(bytes_textura),
                 con_millares(PRESUPUESTO_TEXTURA_FRONTEND));
    case MotivoNoCarga::ColorClave:
        return QStringLiteral("es un PNG RGB con color clave (tRNS), que el front-end no hace "
                              "transparente");
    }
    return {};
}

CargaFrontend revisar_carga_frontend(QByteArrayView datos)
{
    CargaFrontend carga;
    carga.formato = formato_por_firma(datos);
    if (carga.formato != "PNG") {
        carga.motivo = MotivoNoCarga::NoEsPng;
        return carga;
    }
    // Signature, then the IHDR chunk: length 13, type, width, height, depth, colour type,
    // compression, filter, interlace.
    carga.motivo = MotivoNoCarga::CabeceraInvalida;
    if (datos.size() < 8 + 8 + 13)
        return carga;
    const auto* p = reinterpret_cast<const uchar*>(datos.data()) + 8;
    if (qFromBigEndian<quint32>(p) != 13 || QByteArrayView(p + 4, 4) != "IHDR")
        return carga;
    const quint32 ancho = qFromBigEndian<quint32>(p + 8);
    const quint32 alto = qFromBigEndian<quint32>(p + 12);
    const int profundidad = p[16];
    const int tipo_color = p[17];
    if (ancho == 0 || alto == 0 || ancho > 0x7FFFFFFFu || alto > 0x7FFFFFFFu ||
        !profundidad_valida(tipo_color, profundidad) || p[18] != 0 || p[19] != 0 || p[20] > 1)
        return carga;
    carga.tamano = QSize(static_cast<int>(ancho), static_cast<int>(alto));

    if (tipo_color == 0 || tipo_color == 4) {
        carga.motivo = MotivoNoCarga::Gris;
        return carga;
    }
    if (ancho > LADO_MAXIMO_FRONTEND || alto > LADO_MAXIMO_FRONTEND) {
        carga.motivo = MotivoNoCarga::LadoExcesivo;
        return carga;
    }
    if (tipo_color == 2 && leer_fragmentos_png(datos).trns) {
        carga.motivo = MotivoNoCarga::ColorClave;
        return carga;
    }
    // Palettes of 1 and 2 bits are expanded to RGB; those of 4 and 8 bits stay indexed.
    FormatoTextura formato = FormatoTextura::Color32;
    if (tipo_color == 3 && profundidad == 4)
        formato = FormatoTextura::Paleta4;
    else if (tipo_color == 3 && profundidad == 8)
        formato = FormatoTextura::Paleta8;
    carga.bytes_textura = bytes_textura(carga.tamano, formato);
    carga.motivo = carga.bytes_textura > PRESUPUESTO_TEXTURA_FRONTEND
                       ? MotivoNoCarga::TexturaExcesiva
                       : MotivoNoCarga::Ninguno;
    return carga;
}

QSize tamano_para_frontend(QSize original)
{
    if (!original.isValid() || original.isEmpty())
        return {};
    if (cabe(original))
        return original;
    const bool apaisada = original.width() >= original.height();
    const qint64 largo = apaisada ? original.width() : original.height();
    const qint64 corto = apaisada ? original.height() : original.width();
    for (qint64 lado = std::min<qint64>(largo, LADO_MAXIMO_FRONTEND); lado > 1; --lado) {
        // The other side rounded to the nearest pixel.
        const int otro =
            static_cast<int>(std::max<qint64>(1, (2 * lado * corto + largo) / (2 * largo)));
        const QSize tamano =
            apaisada ? QSize(static_cast<int>(lado), otro) : QSize(otro, static_cast<int>(lado));
        if (cabe(tamano))
            return tamano;
    }
    return QSize(1, 1);
}

namespace {

// Why a PNG that the loader takes is converted all the same.
QString lo_que_no_hace_la_consola(bool girada, bool con_espacio)
{
    return girada && con_espacio
               ? QStringLiteral("el front-end no sigue su orientación Exif ni aplica su perfil "
                                "de color")
           : girada ? QStringLiteral("el front-end no sigue su orientación Exif")
                    : QStringLiteral("el front-end no aplica su perfil de color");
}

} // namespace

QString diferencia_en_consola(const QByteArray& datos)
{
    const FragmentosPng fragmentos = leer_fragmentos_png(datos);
    if (fragmentos.orientacion == 1 && !fragmentos.describen_color())
        return {};
    const ImagenDecodificada decodificada = decodificar_imagen(datos);
    if (!decodificada.ok() || (!decodificada.girada && decodificada.espacio_origen.isEmpty()))
        return {};
    return lo_que_no_hace_la_consola(decodificada.girada, !decodificada.espacio_origen.isEmpty());
}

QString ImagenFrontend::descripcion() const
{
    if (!convertida)
        return {};
    // A PNG that the loader takes was converted for what the console does not do itself.
    QString motivo = entrada.descripcion();
    if (motivo.isEmpty())
        motivo = lo_que_no_hace_la_consola(girada, !espacio_origen.isEmpty());
    QString linea =
        QStringLiteral("%1 %2 (%3) convertida en PNG %4 %5")
            .arg(QString::fromLatin1(entrada.formato.isEmpty() ? QByteArray("?") : entrada.formato),
                 texto_tamano(tamano_original), motivo,
                 con_alfa ? QStringLiteral("RGBA") : QStringLiteral("RGB"),
                 texto_tamano(tamano_final));
    if (girada)
        linea += QStringLiteral(", girada según su orientación Exif");
    if (!espacio_origen.isEmpty())
        linea += QStringLiteral(", colores pasados de %1 a sRGB").arg(espacio_origen);
    if (perfil_no_aplicado)
        linea += QStringLiteral(", sin aplicar su perfil de color (no es RGB o no se puede leer)");
    return linea;
}

ImagenFrontend preparar_para_frontend(const QByteArray& datos)
{
    ImagenFrontend resultado;
    resultado.entrada = revisar_carga_frontend(datos);
    // A PNG that the loader takes is kept, unless its chunks ask for a turn or a colour space
    // that the console would not honour.
    if (resultado.entrada.carga()) {
        const FragmentosPng fragmentos = leer_fragmentos_png(datos);
        if (fragmentos.orientacion == 1 && !fragmentos.describen_color()) {
            resultado.png = datos;
            return resultado;
        }
    }

    const ImagenDecodificada decodificada = decodificar_imagen(datos);
    // Decoding tells whether the colour chunks amount to anything but sRGB (an sRGB ICC profile,
    // gAMA 1/2.2) and whether Qt could apply them; when nothing changed, the bytes stay, as they
    // do when a PNG cut short cannot be decoded (wholeness is the callers' check).
    if (resultado.entrada.carga() &&
        (!decodificada.ok() || (!decodificada.girada && decodificada.espacio_origen.isEmpty()))) {
        resultado.png = datos;
        return resultado;
    }
    if (!decodificada.ok()) {
        resultado.error = decodificada.error;
        return resultado;
    }
    resultado.girada = decodificada.girada;
    resultado.espacio_origen = decodificada.espacio_origen;
    resultado.perfil_no_aplicado = decodificada.perfil_no_aplicado;
    QImage imagen = decodificada.imagen;
    resultado.tamano_original = imagen.size();
    if (imagen.hasAlphaChannel()) {
        imagen = imagen.convertToFormat(QImage::Format_ARGB32);
        resultado.con_alfa = usa_transparencia(imagen);
    }
    if (!resultado.con_alfa)
        imagen = imagen.convertToFormat(QImage::Format_RGB32);

    const QSize final = tamano_para_frontend(imagen.size());
    if (final != imagen.size())
        imagen = redimensionar_lanczos(imagen, final);
    if (imagen.isNull()) {
        resultado.error =
            QStringLiteral("no hay memoria para reducir la imagen a %1").arg(texto_tamano(final));
        return resultado;
    }
    resultado.png = codificar_png(imagen, resultado.con_alfa);
    if (resultado.png.isEmpty()) {
        resultado.error = QStringLiteral("no se pudo codificar la imagen como PNG");
        return resultado;
    }
    resultado.convertida = true;
    resultado.tamano_final = imagen.size();
    return resultado;
}

} // namespace velmora
