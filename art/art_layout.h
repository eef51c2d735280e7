#pragma once

#include "core/resultado.h"

#include <QString>

#include <optional>

namespace velmora {

// The two artwork layouts, as `modo_app` names them.
inline const QString MODO_OPL = QStringLiteral("OPL");
inline const QString MODO_OSDXMB = QStringLiteral("OSDXMB");

// Which file-system rules a name must obey. Both sets are plain values so that each can be
// checked on any build machine; the program itself uses the one of the system it runs on.
enum class ReglasNombres
{
    Windows,
    Posix
};

ReglasNombres reglas_del_sistema();

// Whether `nombre` can serve as one plain file or folder name directly inside a folder, else
// why not: empty, dots only, a slash or backslash, a NUL, a leading drive letter and colon;
// under Windows rules also any colon (an alternate data stream) and the device names CON, PRN,
// AUX, NUL, COM1-COM9 and LPT1-LPT9, with or without an extension.
Resultado<> nombre_admitido(const QString& nombre, ReglasNombres reglas);

// File name of a picture in the OPL layout: the URL's file name, without a trailing
// "_<digits>" piece when its base name has more than two pieces.
QString nombre_archivo_opl(const QString& url);

// The three pictures of a game in the OSDXMB layout. The layout preview shows the same three.
enum class ArchivoOsdxmb
{
    Icon0, // COV, ICO
    Pic1,  // BG
    Pic2,  // LGO, SCR
};

// Which of the three a category fills; COV2, LAB and anything else fill none.
std::optional<ArchivoOsdxmb> archivo_osdxmb_de_categoria(const QString& categoria);

// File name of a picture in the OSDXMB layout: ICON0, PIC1 or PIC2 plus the URL's extension for
// the categories that have one, else the URL's file name unchanged.
QString nombre_archivo_osdxmb(const QString& url);

// Where one picture goes: the folder to create and the name of the file directly in it.
struct DestinoArte
{
    QString carpeta;
    QString nombre_archivo;

    friend bool operator==(const DestinoArte&, const DestinoArte&) = default;
};

enum class FalloDestino
{
    // OSDXMB needs a folder named by the game code, and the code is empty, the placeholder, or
    // no usable folder name.
    CodigoJuego,
    // `modo_app` names neither layout.
    ModoDesconocido,
};

// `nombre` made to end in ".png", the only name the front-ends open (OPL appends ".png" to the
// game's art name, OSDXMB looks for icon0.png, pic1.png and pic2.png, and the PlayStation 2 hard
// disk's file system tells case apart): a picture extension (.png, .jpg, .jpeg, .gif, .bmp,
// .webp, any case) becomes ".png"; any other ending is kept and ".png" added.
QString nombre_para_frontend(const QString& nombre);

// Target folder and file name of one picture in the layout `modo_app`, under `base` (used
// unchanged; parts are joined with unir_ruta). OPL ignores the game code. The name is the
// layout's (nombre_archivo_opl, nombre_archivo_osdxmb) made to end in ".png"
// (nombre_para_frontend), since the save writes every picture as a PNG the front-ends load. The
// file name is not checked here: the save refuses unsafe names.
Resultado<DestinoArte, FalloDestino> destino_arte(const QString& modo_app, const QString& base,
                                                  const QString& url, const QString& codigo_juego,
                                                  ReglasNombres reglas = reglas_del_sistema());

} // namespace velmora
