#include "art/art_layout.h"

#include "art/catalogue_client.h"
#include "core/juego.h"
#include "core/paths.h"

namespace velmora {

namespace {

bool es_letra_ascii(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

// Windows opens a device instead of a file for these names, whatever the extension.
bool es_nombre_de_dispositivo(const QString& nombre)
{
    QString raiz = nombre.section(QLatin1Char('.'), 0, 0);
    while (raiz.endsWith(QLatin1Char(' ')))
        raiz.chop(1);
    raiz = raiz.toUpper();
    static const QStringList FIJOS = {QStringLiteral("CON"),    QStringLiteral("PRN"),
                                      QStringLiteral("AUX"),    QStringLiteral("NUL"),
                                      QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (FIJOS.contains(raiz))
        return true;
    if (raiz.size() != 4 ||
        !(raiz.startsWith(QLatin1String("COM")) || raiz.startsWith(QLatin1String("LPT"))))
        return false;
    // Windows also takes the superscript digits one to three as port numbers.
    const QChar n = raiz.at(3);
    return (n >= QLatin1Char('1') && n <= QLatin1Char('9')) || n == QChar(0x00B9) ||
           n == QChar(0x00B2) || n == QChar(0x00B3);
}

} // namespace

ReglasNombres reglas_del_sistema()
{
#ifdef Q_OS_WIN
    return ReglasNombres::Windows;
#else
    return ReglasNombres::Posix;
#endif
}

Resultado<> nombre_admitido(const QString& nombre, ReglasNombres reglas)
{
    if (nombre.isEmpty())
        return Fallo(QStringLiteral("El nombre de archivo está vacío"));
    if (nombre.count(QLatin1Char('.')) == nombre.size())
        return Fallo(QStringLiteral("El nombre de archivo '%1' no es válido").arg(nombre));
    if (nombre.contains(QLatin1Char('/')) || nombre.contains(QLatin1Char('\\')))
        return Fallo(QStringLiteral("El nombre de archivo '%1' contiene un separador de carpetas")
                         .arg(nombre));
    if (nombre.contains(QChar(u'\0')))
        return Fallo(QStringLiteral("El nombre de archivo contiene un carácter nulo"));
    if (nombre.size() >= 2 && es_letra_ascii(nombre.at(0)) && nombre.at(1) == QLatin1Char(':'))
        return Fallo(
            QStringLiteral("El nombre de archivo '%1' empieza con una unidad").arg(nombre));
    if (reglas == ReglasNombres::Windows) {
        if (nombre.contains(QLatin1Char(':')))
            return Fallo(
                QStringLiteral("El nombre de archivo '%1' contiene dos puntos").arg(nombre));
        if (es_nombre_de_dispositivo(nombre))
            return Fallo(QStringLiteral("El nombre de archivo '%1' es un nombre de dispositivo")
                             .arg(nombre));
    }
    return {};
}

QString nombre_archivo_opl(const QString& url)
{
    const QString nombre = nombre_archivo_de_url(url);
    const auto [base, extension] = separar_extension(nombre);
    const qsizetype ultimo_guion = base.lastIndexOf(QLatin1Char('_'));
    if (base.count(QLatin1Char('_')) < 2 || !son_solo_digitos(base.mid(ultimo_guion + 1)))
        return nombre;
    return base.left(ultimo_guion) + extension;
}

std::optional<ArchivoOsdxmb> archivo_osdxmb_de_categoria(const QString& categoria)
{
    if (categoria == QLatin1String("COV") || categoria == QLatin1String("ICO"))
        return ArchivoOsdxmb::Icon0;
    if (categoria == QLatin1String("BG"))
        return ArchivoOsdxmb::Pic1;
    if (categoria == QLatin1String("LGO") || categoria == QLatin1String("SCR"))
        return ArchivoOsdxmb::Pic2;
    return std::nullopt;
}

QString nombre_archivo_osdxmb(const QString& url)
{
    const QString nombre = nombre_archivo_de_url(url);
    const auto [base, extension] = separar_extension(nombre);
    const std::optional<ArchivoOsdxmb> archivo =
        archivo_osdxmb_de_categoria(categoria_candidata(base, 2));
    if (!archivo)
        return nombre;
    switch (*archivo) {
    case ArchivoOsdxmb::Icon0:
        return QStringLiteral("ICON0") + extension;
    case ArchivoOsdxmb::Pic1:
        return QStringLiteral("PIC1") + extension;
    case ArchivoOsdxmb::Pic2:
        return QStringLiteral("PIC2") + extension;
    }
    return nombre;
}

QString nombre_para_frontend(const QString& nombre)
{
    static const QStringList EXTENSIONES_DE_IMAGEN = {
        QStringLiteral(".png"), QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
        QStringLiteral(".gif"), QStringLiteral(".bmp"), QStringLiteral(".webp")};
    const auto [base, extension] = separar_extension(nombre);
    if (EXTENSIONES_DE_IMAGEN.contains(extension, Qt::CaseInsensitive))
        return base + QStringLiteral(".png");
    return nombre + QStringLiteral(".png");
}

Resultado<DestinoArte, FalloDestino> destino_arte(const QString& modo_app, const QString& base,
                                                  const QString& url, const QString& codigo_juego,
                                                  ReglasNombres reglas)
{
    if (modo_app == MODO_OPL)
        return DestinoArte{unir_ruta(base, QStringLiteral("ART")),
                           nombre_para_frontend(nombre_archivo_opl(url))};

    if (modo_app == MODO_OSDXMB) {
        // The code becomes one folder name; a typed code such as "..\..\X" must not climb out
        // of the layout.
        if (codigo_juego.isEmpty() || codigo_juego == CODIGO_NO_ENCONTRADO ||
            !nombre_admitido(codigo_juego, reglas))
            return Fallo(FalloDestino::CodigoJuego);
        const QString carpeta =
            unir_ruta(unir_ruta(unir_ruta(base, QStringLiteral("OSDXMB")), QStringLiteral("ART")),
                      codigo_juego);
        return DestinoArte{carpeta, nombre_para_frontend(nombre_archivo_osdxmb(url))};
    }

    return Fallo(FalloDestino::ModoDesconocido);
}

} // namespace velmora
