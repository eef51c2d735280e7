#pragma once

#include "picture/frontend_picture.h"

#include <QByteArray>
#include <QString>

namespace velmora::revision {

// The two front-ends whose art the tool looks at.
enum class Frontend
{
    Opl,
    Osdxmb,
};

QString nombre_frontend(Frontend frontend);

// What the front-end does with one picture file, or why the tool could not tell.
enum class Veredicto
{
    Carga,             // the front-end opens it and its loader takes it
    Sustituida,        // a loading .png of the same front-end name stands beside it
    NombreNoPng,       // not the name the front-end opens (X_COV.jpg, OPL's X_COV.PNG)
    NoEsPng,           // the name is right, the bytes are another format
    Gris,              // greyscale or grey+alpha PNG
    LadoExcesivo,      // a side over 1024 px
    TexturaExcesiva,   // over the texture budget
    NoCompleta,        // not a whole picture: reported and left alone
    ColorClave,        // an RGB PNG with a key colour, which the loader does not make clear
    DemasiadoGrande,   // too many pixels to decode (a JPEG is decoded reduced instead)
    NombreDesconocido, // a file no front-end looks for: in an OSDXMB game folder, a name other
                       // than ICON0, PIC1 or PIC2; anywhere, the files systems leave (._*)
    Enlace,            // a link: never followed, nothing is written through it
    NoSeLee,           // the file could not be read
    NombreNoUtf8,      // a name that is not valid UTF-8, which no front-end opens
    Temporal,          // a temporary file an interrupted run left
    Interrumpida,      // a case-only rename an interrupted run left half done
    SeVeDistinta,      // a PNG the loader takes, but stored sideways (eXIf) or in another colour
                       // space than sRGB: the console follows neither
};

inline constexpr int NUMERO_VEREDICTOS = int(Veredicto::SeVeDistinta) + 1;

// What a verdict means for the exit status: a picture a front-end looks for that loads, one
// that does not, a file no front-end looks for (counted apart), or a file that could not be
// read at all.
enum class Clase
{
    Carga,
    NoCarga,
    NoSeBusca,
    Error,
};

Clase clase_de(Veredicto veredicto);

// A short name of the verdict for the report and its counts ("carga", "gris", ...).
QString etiqueta(Veredicto veredicto);

// What one look at a picture's bytes says.
struct RevisionImagenArte
{
    Veredicto veredicto = Veredicto::NoCompleta;
    QString motivo;      // why it does not load, in Spanish; empty when it loads
    CargaFrontend carga; // the loader's verdict on the bytes alone

    // Whether the bytes can be made into a picture the front-end loads (whole, and small enough
    // to decode).
    bool reparable() const
    {
        return veredicto != Veredicto::NoCompleta && veredicto != Veredicto::DemasiadoGrande;
    }
};

// The verdict on the bytes of a picture file, `con_nombre_frontend` when its name is one the
// front-end opens (`nombre_frontend`, the name it opens, is only used in the reason). A picture
// that is not whole comes first, since nothing can be done with it; then the name, since a
// front-end that never opens the file never sees its bytes; then what its loader says of them.
// PNG, JPEG and GIF are checked by their structure; other formats (BMP, WebP) are whole when
// they decode.
RevisionImagenArte revisar_imagen_arte(const QByteArray& datos, bool con_nombre_frontend,
                                       Frontend frontend, const QString& nombre_frontend);

} // namespace velmora::revision
