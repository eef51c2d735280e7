// The viewer's two arrangements: five slots beside the layout preview for OSDXMB, seven slots
// in two rows for OPL, each with the selection download, the moves between games and the
// whole-list frame.
#include "viewer/art_frame.h"
#include "viewer/visor_de_artes.h"
#include "viewer/widget_helpers.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velmora {

namespace {

QFrame* separador(QWidget* padre)
{
    auto* linea = new QFrame(padre);
    linea->setFrameShape(QFrame::HLine);
    linea->setFrameShadow(QFrame::Sunken);
    return linea;
}

} // namespace

void VisorDeArtes::construir_navegacion(QGridLayout* rejilla, int fila, int columnas, int puntos,
                                        int margen_boton, int margen_etiqueta)
{
    QWidget* padre = rejilla->parentWidget();
    auto* navegacion = new QHBoxLayout();
    navegacion->setSpacing(0);
    auto* anterior = new QPushButton(QStringLiteral("< Anterior"), padre);
    auto* posicion = new QLabel(
        QStringLiteral("%1 / %2").arg(indice_actual_juego + 1).arg(lista_completa_juegos.size()),
        padre);
    posicion->setFont(fuente_segoe(puntos, true));
    auto* siguiente = new QPushButton(QStringLiteral("Siguiente >"), padre);
    navegacion->addStretch(1);
    navegacion->addSpacing(margen_boton);
    navegacion->addWidget(anterior);
    navegacion->addSpacing(margen_boton + margen_etiqueta);
    navegacion->addWidget(posicion);
    navegacion->addSpacing(margen_etiqueta + margen_boton);
    navegacion->addWidget(siguiente);
    navegacion->addSpacing(margen_boton);
    navegacion->addStretch(1);
    rejilla->addLayout(navegacion, fila, 0, 1, columnas);
    QObject::connect(anterior, &QPushButton::clicked, ventana.data(), [this] { juego_anterior(); });
    QObject::connect(siguiente, &QPushButton::clicked, ventana.data(),
                     [this] { siguiente_juego(); });
}

void VisorDeArtes::construir_osdxmb(QWidget* contenido)
{
    auto* marco_externo = new QVBoxLayout(contenido);
    marco_externo->setContentsMargins(5, 5, 5, 5);
    auto* marco = new QWidget(contenido);
    marco_externo->addWidget(marco);
    auto* fila = new QGridLayout(marco);
    fila->setContentsMargins(0, 5, 0, 5);
    fila->setSpacing(0);

    auto* izquierda = new QWidget(marco);
    auto* derecha = new QWidget(marco);
    fila->addWidget(izquierda, 0, 0);
    fila->addWidget(derecha, 0, 1);
    izquierda->setContentsMargins(2, 2, 2, 2);
    derecha->setContentsMargins(2, 2, 2, 2);

    // The right panel: the preview, then the whole-list frame.
    auto* columna = new QVBoxLayout(derecha);
    columna->setContentsMargins(0, 0, 0, 0);
    columna->setSpacing(0);
    PREVIEW_WIDTH = 640;
    PREVIEW_HEIGHT = 480;
    m_escena = new QGraphicsScene(0, 0, PREVIEW_WIDTH, PREVIEW_HEIGHT, derecha);
    m_escena->setBackgroundBrush(Qt::black);
    preview_canvas = new QGraphicsView(m_escena, derecha);
    preview_canvas->setObjectName(QStringLiteral("preview_canvas"));
    preview_canvas->setFrameShape(QFrame::NoFrame);
    preview_canvas->setFocusPolicy(Qt::NoFocus);
    preview_canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    preview_canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    preview_canvas->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    preview_canvas->setFixedSize(PREVIEW_WIDTH, PREVIEW_HEIGHT);
    preview_canvas->setAccessibleName(QStringLiteral("Vista previa"));
    columna->addWidget(preview_canvas);

    columna->addSpacing(10);
    columna->addWidget(crear_frame_masivo(derecha));
    columna->addStretch(1);

    // The left panel: five slots, then the selection download and the moves between games.
    auto* rejilla = new QGridLayout(izquierda);
    rejilla->setContentsMargins(0, 0, 0, 0);
    rejilla->setSpacing(0);
    const QSize caja(130, 130);
    struct Lugar
    {
        const char* titulo;
        const char* categoria;
        int fila, columna;
    };
    const Lugar lugares[] = {{"Portada (COV)", "COV", 0, 0},
                             {"Disco (ICO)", "ICO", 0, 1},
                             {"Logo (LGO)", "LGO", 0, 2},
                             {"Fondo (BG)", "BG", 1, 0},
                             {"Capturas (SCR)", "SCR", 1, 1}};
    for (const Lugar& l : lugares) {
        ArtFrame* slot = crear_slot(izquierda, QString::fromUtf8(l.titulo),
                                    QString::fromLatin1(l.categoria), caja);
        auto* celda = new QVBoxLayout();
        celda->setContentsMargins(2, 2, 2, 2);
        celda->addWidget(slot);
        rejilla->addLayout(celda, l.fila, l.columna, Qt::AlignTop);
    }
    for (ArtFrame* slot : std::as_const(art_frames)) {
        if (slot->categoria == QLatin1String("COV"))
            frame_cov = slot;
        else if (slot->categoria == QLatin1String("ICO"))
            frame_ico = slot;
        else if (slot->categoria == QLatin1String("LGO"))
            frame_lgo = slot;
        else if (slot->categoria == QLatin1String("SCR"))
            frame_scr = slot;
    }

    auto* linea = new QVBoxLayout();
    linea->setContentsMargins(2, 5, 2, 5);
    linea->addWidget(separador(izquierda));
    rejilla->addLayout(linea, 2, 0, 1, 3);

    auto* seleccion = new QVBoxLayout();
    seleccion->setContentsMargins(0, 0, 0, 2);
    seleccion->setSpacing(0);
    auto* etiqueta = new QLabel(QStringLiteral("Descargar Selección"), izquierda);
    etiqueta->setFont(fuente_segoe(8));
    auto* boton = new QPushButton(QStringLiteral("Descargar Imágenes Seleccionadas"), izquierda);
    QObject::connect(boton, &QPushButton::clicked, ventana.data(),
                     [this] { descargar_seleccionados(); });
    seleccion->addWidget(etiqueta, 0, Qt::AlignHCenter);
    seleccion->addSpacing(2);
    seleccion->addWidget(boton, 0, Qt::AlignHCenter);
    seleccion->addSpacing(2);
    rejilla->addLayout(seleccion, 3, 0, 1, 3);

    if (lista_completa_juegos.size() > 1) {
        construir_navegacion(rejilla, 4, 3, 9, 2, 3);
        rejilla->itemAtPosition(4, 0)->layout()->setContentsMargins(0, 2, 0, 0);
    }
    rejilla->setRowStretch(5, 1);
}

QGroupBox* VisorDeArtes::crear_frame_masivo(QWidget* padre)
{
    frame_masivo = new QGroupBox(QStringLiteral("Toda La Lista"), padre);
    auto* masivo = new QVBoxLayout(frame_masivo);
    masivo->setContentsMargins(10, 5, 10, 5);
    btn_descarga_masiva = new QPushButton(QStringLiteral("Descargar"), frame_masivo);
    btn_descarga_masiva->setEnabled(false);
    btn_descarga_masiva->setAccessibleName(QStringLiteral("Descargar toda la lista"));
    QObject::connect(btn_descarga_masiva.data(), &QPushButton::clicked, ventana.data(),
                     [this] { _iniciar_descarga_masiva(); });
    masivo->addWidget(btn_descarga_masiva);
    return frame_masivo;
}

void VisorDeArtes::construir_opl(QWidget* contenido)
{
    auto* columna = new QVBoxLayout(contenido);
    columna->setContentsMargins(5, 5, 5, 5);
    columna->setSpacing(0);

    auto* panel = new QWidget(contenido);
    auto* rejilla = new QGridLayout(panel);
    rejilla->setContentsMargins(0, 0, 0, 0);
    rejilla->setSpacing(0);
    struct Lugar
    {
        const char* titulo;
        const char* categoria;
        int fila, columna, columnas;
        QSize caja;
    };
    const Lugar lugares[] = {
        {"Portada (COV)", "COV", 0, 0, 1, {180, 180}},
        {"Disco (ICO)", "ICO", 0, 1, 1, {180, 180}},
        {"Fondo (BG)", "BG", 0, 2, 2, {380, 180}},
        {"Contraportada (COV2)", "COV2", 1, 0, 1, {180, 180}},
        {"Borde (LAB)", "LAB", 1, 1, 1, {180, 180}},
        {"Logo(LGO)", "LGO", 1, 2, 1, {180, 180}},
        {"Capturas(SCR)", "SCR", 1, 3, 1, {180, 180}},
    };
    for (const Lugar& l : lugares) {
        ArtFrame* slot = crear_slot(panel, QString::fromUtf8(l.titulo),
                                    QString::fromLatin1(l.categoria), l.caja);
        auto* celda = new QVBoxLayout();
        celda->setContentsMargins(5, 5, 5, 5);
        celda->addWidget(slot, 0, Qt::AlignCenter);
        rejilla->addLayout(celda, l.fila, l.columna, 1, l.columnas, Qt::AlignCenter);
    }
    columna->addWidget(panel);

    auto* linea = new QVBoxLayout();
    linea->setContentsMargins(10, 10, 10, 10);
    linea->addWidget(separador(contenido));
    columna->addLayout(linea);

    auto* etiqueta = new QLabel(QStringLiteral("Descargar Selección"), contenido);
    auto* boton = new QPushButton(QStringLiteral("Descargar Imágenes Seleccionadas"), contenido);
    QObject::connect(boton, &QPushButton::clicked, ventana.data(),
                     [this] { descargar_seleccionados(); });
    columna->addWidget(etiqueta, 0, Qt::AlignHCenter);
    columna->addSpacing(5);
    columna->addWidget(boton, 0, Qt::AlignHCenter);
    columna->addSpacing(5);
    columna->addSpacing(5);

    if (lista_completa_juegos.size() > 1) {
        auto* contenedor = new QWidget(contenido);
        auto* rejilla_nav = new QGridLayout(contenedor);
        rejilla_nav->setContentsMargins(0, 5, 0, 0);
        construir_navegacion(rejilla_nav, 0, 1, 10, 5, 5);
        columna->addWidget(contenedor);
    }

    columna->addStretch(1);
    columna->addSpacing(5);
    columna->addWidget(crear_frame_masivo(contenido));
}

} // namespace velmora
