#include "shell/app.h"

#include "art/art_layout.h"
#include "core/paths.h"
#include "shell/code_entry.h"
#include "shell/game_table.h"
#include "shell/shell_rules.h"
#include "viewer/prompts.h"

#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace velmora {

namespace {

QLabel* etiqueta_titulo(QWidget* padre, const QString& texto)
{
    auto* etiqueta = new QLabel(texto, padre);
    etiqueta->setTextFormat(Qt::PlainText);
    etiqueta->setFont(fuente_segoe(12, true));
    etiqueta->setAlignment(Qt::AlignCenter);
    return etiqueta;
}

} // namespace

QFrame* App::crear_tabla_juegos(QWidget* padre, QPointer<TablaJuegos>& tabla,
                                QPointer<QScrollBar>& barra)
{
    QFrame* marco = TablaJuegos::crear_en_marco(padre, tabla, barra);
    TablaJuegos* t = tabla;
    QObject::connect(t, &TablaJuegos::encabezado_pulsado, m_contexto.get(),
                     [this, t](const QString& columna) { handle_header_click(columna, t); });
    QObject::connect(t, &TablaJuegos::seleccion_cambiada, m_contexto.get(),
                     [this] { on_juego_seleccionado(); });
    return marco;
}

void App::construir_ui_modo_unidad()
{
    _centrar_ventana(root, 700, 600);
    root->setWindowTitle(title_prefix + QStringLiteral("Modo ") + modo_app);

    frame_modo_unidad = new QFrame(root);
    frame_modo_unidad->setObjectName(QStringLiteral("frame_modo_unidad"));
    auto* exterior = new QVBoxLayout(frame_modo_unidad);
    exterior->setContentsMargins(0, 0, 0, 0);
    auto* contenido = new QFrame(frame_modo_unidad);
    exterior->addWidget(contenido);
    auto* columna = new QVBoxLayout(contenido);
    columna->setContentsMargins(5, 5, 5, 5);
    columna->setSpacing(0);

    auto* fila_unidad = new QHBoxLayout();
    fila_unidad->setSpacing(0);
    auto* etiqueta_unidad = new QLabel(QStringLiteral("Seleccionar Unidad:"), contenido);
    combo_unidades = new QComboBox(contenido);
    combo_unidades->setEditable(false);
    combo_unidades->setMinimumContentsLength(40);
    combo_unidades->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    etiqueta_unidad->setBuddy(combo_unidades);
    combo_unidades->setAccessibleName(QStringLiteral("Seleccionar Unidad:"));
    fila_unidad->addWidget(etiqueta_unidad);
    fila_unidad->addSpacing(5);
    fila_unidad->addWidget(combo_unidades);
    // Every choice, the one already selected included, lists the unit again.
    QObject::connect(combo_unidades.data(), &QComboBox::activated, m_contexto.get(),
                     [this](int) { on_unidad_seleccionada(); });
    columna->addSpacing(5);
    columna->addLayout(fila_unidad);
    columna->setAlignment(fila_unidad, Qt::AlignHCenter);
    columna->addSpacing(5);

    label_titulo = etiqueta_titulo(contenido, QStringLiteral("Juegos Encontrados..."));
    columna->addSpacing(5);
    columna->addWidget(label_titulo);
    columna->addSpacing(5);

    tree_frame = crear_tabla_juegos(contenido, tree, scrollbar);
    auto* fila_tabla = new QHBoxLayout();
    fila_tabla->setContentsMargins(10, 0, 10, 0);
    fila_tabla->addWidget(tree_frame);
    columna->addSpacing(5);
    columna->addLayout(fila_tabla, 1);
    columna->addSpacing(5);

    boton_artes =
        new QPushButton(QStringLiteral("Buscar Artes para el Juego Seleccionado"), contenido);
    boton_artes->setEnabled(false);
    QObject::connect(boton_artes.data(), &QPushButton::clicked, m_contexto.get(),
                     [this] { abrir_ventana_artes(); });
    columna->addSpacing(5);
    columna->addWidget(boton_artes, 0, Qt::AlignHCenter);
    columna->addSpacing(5);

    auto* pie = new QHBoxLayout();
    pie->addStretch(1);
    auto* cambiar = new QPushButton(QStringLiteral("Cambiar Modo"), contenido);
    QObject::connect(cambiar, &QPushButton::clicked, m_contexto.get(), [this] { _cambiar_modo(); });
    pie->addWidget(cambiar);
    pie->addSpacing(10);
    columna->addLayout(pie);

    root->layout()->addWidget(frame_modo_unidad);
}

void App::construir_ui_modo_libre()
{
    _centrar_ventana(root, 700, 550);
    root->setWindowTitle(title_prefix + QStringLiteral("Modo ") + modo_app);

    frame_modo_libre = new QFrame(root);
    frame_modo_libre->setObjectName(QStringLiteral("frame_modo_libre"));
    auto* columna = new QVBoxLayout(frame_modo_libre);
    columna->setContentsMargins(10, 10, 10, 10);
    columna->setSpacing(0);

    auto* elegir =
        new QPushButton(QStringLiteral("Seleccionar Carpeta de Juegos/Descarga"), frame_modo_libre);
    QObject::connect(elegir, &QPushButton::clicked, m_contexto.get(),
                     [this] { seleccionar_carpeta_libre(); });
    columna->addSpacing(5);
    columna->addWidget(elegir, 0, Qt::AlignHCenter);
    columna->addSpacing(5);

    label_ruta_seleccionada = new QLabel(QStringLiteral("Destino: (Ninguno)"), frame_modo_libre);
    label_ruta_seleccionada->setTextFormat(Qt::PlainText);
    label_ruta_seleccionada->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label_ruta_seleccionada->setWordWrap(true);
    label_ruta_seleccionada->setMaximumWidth(680);
    columna->addSpacing(5);
    columna->addWidget(label_ruta_seleccionada);
    columna->addSpacing(10);

    label_titulo_libre = etiqueta_titulo(frame_modo_libre, QString());
    columna->addSpacing(5);
    columna->addWidget(label_titulo_libre);
    columna->addSpacing(5);

    tree_frame_libre = crear_tabla_juegos(frame_modo_libre, tree_libre, scrollbar_libre);
    columna->addSpacing(5);
    columna->addWidget(tree_frame_libre, 1);
    columna->addSpacing(5);

    boton_artes_libre =
        new QPushButton(QStringLiteral("Buscar Artes para Juego Seleccionado"), frame_modo_libre);
    boton_artes_libre->setEnabled(false);
    QObject::connect(boton_artes_libre.data(), &QPushButton::clicked, m_contexto.get(),
                     [this] { abrir_ventana_artes(); });
    columna->addSpacing(5);
    columna->addWidget(boton_artes_libre, 0, Qt::AlignHCenter);
    columna->addSpacing(5);

    auto* fila = new QHBoxLayout();
    fila->setSpacing(0);
    auto* etiqueta = new QLabel(QStringLiteral("Buscar por Código:"), frame_modo_libre);
    auto* entrada = new EntradaCodigo(
        [this](const QString& texto) { return _validate_length(texto); }, frame_modo_libre);
    entrada->setFixedWidth(ancho_en_caracteres(entrada, 13) + 8);
    entrada->setEnabled(false);
    entrada->setAccessibleName(QStringLiteral("Buscar por Código:"));
    etiqueta->setBuddy(entrada);
    entry_codigo_manual = entrada;
    QObject::connect(entrada, &QLineEdit::returnPressed, m_contexto.get(),
                     [this] { abrir_ventana_artes(true); });
    btn_buscar_manual = new QPushButton(QStringLiteral("Buscar"), frame_modo_libre);
    btn_buscar_manual->setEnabled(false);
    QObject::connect(btn_buscar_manual.data(), &QPushButton::clicked, m_contexto.get(),
                     [this] { abrir_ventana_artes(true); });
    auto* cambiar = new QPushButton(QStringLiteral("Cambiar Modo"), frame_modo_libre);
    QObject::connect(cambiar, &QPushButton::clicked, m_contexto.get(), [this] { _cambiar_modo(); });
    fila->addWidget(etiqueta);
    fila->addSpacing(4);
    fila->addWidget(entrada);
    fila->addSpacing(5);
    fila->addWidget(btn_buscar_manual);
    fila->addStretch(1);
    fila->addWidget(cambiar);
    columna->addSpacing(10);
    columna->addLayout(fila);

    root->layout()->addWidget(frame_modo_libre);
}

bool App::_validate_length(const QString& P) const
{
    return longitud_codigo_valida(P);
}

void App::on_unidad_seleccionada()
{
    if (!combo_unidades)
        return;
    const int indice = combo_unidades->currentIndex();
    if (indice < 0 || indice >= unidades_detectadas.size())
        return;
    particion_seleccionada = unidades_detectadas.at(indice);
    refrescar_lista_juegos();
}

void App::seleccionar_carpeta_libre()
{
    const std::optional<QString> carpeta = m_prompts.elegir_carpeta(
        root, QStringLiteral("Seleccione una carpeta para guardar las artes"));
    if (!carpeta)
        return;
    ruta_descarga_libre = *carpeta;
    if (label_ruta_seleccionada)
        label_ruta_seleccionada->setText(QStringLiteral("Carpeta Actual: %1").arg(*carpeta));

    if (modo_app == MODO_OPL && !QDir().mkpath(unir_ruta(*carpeta, QStringLiteral("ART"))))
        return;

    if (entry_codigo_manual)
        entry_codigo_manual->setEnabled(true);
    if (btn_buscar_manual)
        btn_buscar_manual->setEnabled(true);
    refrescar_lista_juegos_libre(*carpeta);
}

} // namespace velmora
