#include "shell/app.h"

#include "core/background_work.h"
#include "shell/shell_rules.h"
#include "shell/window_maker.h"
#include "sources/drive_scan.h"
#include "viewer/prompts.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Read by the reader of the format its name gives (leer_en_formato), and only if that fails by
// whichever claims its content.
QPixmap decodificar_recurso(const QString& ruta)
{
    QFile archivo(ruta);
    if (!archivo.open(QIODevice::ReadOnly))
        return QPixmap();
    const QImage imagen =
        leer_en_formato(archivo.readAll(), QFileInfo(ruta).suffix().toLower().toLatin1());
    if (!imagen.isNull())
        return QPixmap::fromImage(imagen);
    QPixmap cualquiera;
    if (!cualquiera.load(ruta))
        return QPixmap();
    return cualquiera;
}

} // namespace

void App::construir_ui_seleccion()
{
    root->setWindowTitle(title_prefix + QStringLiteral("Selector de Modo"));

    frame_selector = new QFrame(root);
    frame_selector->setObjectName(QStringLiteral("frame_selector"));
    auto* disposicion = new QVBoxLayout(frame_selector);
    disposicion->setContentsMargins(10, 10, 10, 10);
    disposicion->setSpacing(0);

    auto* contenido = new QWidget(frame_selector);
    auto* columna = new QVBoxLayout(contenido);
    columna->setContentsMargins(0, 0, 0, 0);
    columna->setSpacing(0);

    main_logo_img =
        decodificar_recurso(resource_path(*m_settings, QStringLiteral("main_logo.png")));
    auto* logo = new QLabel(contenido);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setAlignment(Qt::AlignCenter);
    if (!main_logo_img.isNull()) {
        logo->setPixmap(main_logo_img);
        logo->setAccessibleName(QStringLiteral("Velmora For PS2"));
    } else {
        logo->setTextFormat(Qt::PlainText);
        logo->setText(QStringLiteral("Bienvenido a Velmora For PS2"));
        logo->setFont(fuente_segoe(16, true));
    }
    columna->addSpacing(10);
    columna->addWidget(logo, 0, Qt::AlignHCenter);
    columna->addSpacing(10);

    auto* indicacion = new QLabel(QStringLiteral("Selecciona el modo de descarga"), contenido);
    indicacion->setFont(fuente_segoe(11, true));
    columna->addSpacing(5);
    columna->addWidget(indicacion, 0, Qt::AlignHCenter);
    columna->addSpacing(10);

    auto* fila_modos = new QHBoxLayout();
    fila_modos->setSpacing(0);
    for (const QString& modo : {QStringLiteral("OPL"), QStringLiteral("OSDXMB")}) {
        auto* boton = new QPushButton(modo, contenido);
        boton->setFixedWidth(ancho_en_caracteres(boton, 20));
        fila_modos->addSpacing(10);
        fila_modos->addWidget(boton);
        fila_modos->addSpacing(10);
        QObject::connect(boton, &QPushButton::clicked, m_contexto.get(),
                         [this, modo] { iniciar_app_principal(modo); });
    }
    columna->addSpacing(5);
    columna->addLayout(fila_modos);
    columna->setAlignment(fila_modos, Qt::AlignHCenter);
    columna->addSpacing(5);
    columna->addStretch(1);
    disposicion->addWidget(contenido, 1);

    auto* creditos = new QGroupBox(QStringLiteral("By Tamsken"), frame_selector);
    creditos->setObjectName(QStringLiteral("creditos"));
    auto* fila_creditos = new QHBoxLayout(creditos);
    fila_creditos->setContentsMargins(5, 5, 5, 5);
    fila_creditos->setSpacing(10);
    fila_creditos->addWidget(crear_boton_credito(QStringLiteral("YouTube"),
                                                 QStringLiteral("Youtube_Icon.png"), yt_icon_img,
                                                 m_settings->enlace_youtube));
    fila_creditos->addWidget(crear_boton_credito(QStringLiteral("Facebook"),
                                                 QStringLiteral("Facebook_Icon.png"), fb_icon_img,
                                                 m_settings->enlace_facebook));
    fila_creditos->addWidget(crear_boton_credito(QStringLiteral("WWW"),
                                                 QStringLiteral("Web_Icon.png"), web_icon_img,
                                                 m_settings->enlace_web));
    fila_creditos->addStretch(1);
    disposicion->addSpacing(10);
    disposicion->addWidget(creditos);
    disposicion->addSpacing(10);

    root->layout()->addWidget(frame_selector);
}

QPushButton* App::crear_boton_credito(const QString& texto, const QString& archivo, QPixmap& imagen,
                                      const QString& enlace)
{
    imagen = decodificar_recurso(resource_path(*m_settings, archivo));
    auto* boton = new QPushButton(texto);
    if (!imagen.isNull()) {
        boton->setIcon(QIcon(imagen));
        boton->setIconSize(imagen.size() / imagen.devicePixelRatio());
    }
    QObject::connect(boton, &QPushButton::clicked, m_contexto.get(),
                     [this, enlace] { m_platform->open_url(QUrl(enlace)); });
    return boton;
}

void App::iniciar_app_principal(const QString& modo)
{
    modo_app = modo;

    // The click that called us comes from a button of the selector: destroy it once the click
    // has been handled, and take it off the screen now.
    if (frame_selector) {
        frame_selector->hide();
        frame_selector->deleteLater();
    }
    main_logo_img = yt_icon_img = fb_icon_img = web_icon_img = QPixmap();

    root->hide();

    QWidget* carga = nueva_ventana(root, title_prefix + QStringLiteral("Cargando"), false);
    auto* disposicion = new QVBoxLayout(carga);
    disposicion->setContentsMargins(0, 35, 0, 35);
    auto* texto = new QLabel(QStringLiteral("Buscando unidades..."), carga);
    texto->setFont(fuente_segoe(10));
    texto->setAlignment(Qt::AlignCenter);
    disposicion->addWidget(texto);
    _centrar_ventana(carga, 300, 100);
    carga->show();
    ventana_carga = carga;

    const quint64 generacion = m_corrida_escaneo = m_corridas_cola.nueva();
    en_segundo_plano([settings = m_settings, platform = m_platform, cola = queue, generacion,
                      ventana = QPointer<QWidget>(carga)] {
        trabajo_de_carga(settings, platform, cola, generacion, ventana);
    });

    procesar_cola(generacion);
}

void App::trabajo_de_carga(std::shared_ptr<const Settings> settings,
                           std::shared_ptr<Platform> platform, std::shared_ptr<ColaApp> cola,
                           quint64 generacion, QPointer<QWidget> ventana_carga)
{
    const QList<Partition> unidades = escanear_unidades_compatibles(*settings, *platform);

    // The window belongs to the UI thread: only a call queued there may touch it. The pointer
    // is read there too, where the window is destroyed.
    en_hilo_de_la_interfaz([ventana = std::move(ventana_carga)] {
        if (ventana)
            ventana->close();
    });

    ResultadoEscaneo resultado;
    if (unidades.isEmpty()) {
        resultado.modo = QStringLiteral("libre");
    } else {
        resultado.modo = QStringLiteral("unidad");
        resultado.unidades = unidades;
    }
    cola->put(MensajeCola{generacion, std::move(resultado), std::nullopt});
}

void App::procesar_cola()
{
    procesar_cola(m_corrida_escaneo);
}

void App::procesar_cola(quint64 corrida)
{
    sondear_corrida<ResultadoEscaneo>(m_contexto.get(), queue, m_corridas_cola, corrida,
                                      &MensajeCola::escaneo,
                                      [this](ResultadoEscaneo& resultado) -> std::optional<int> {
                                          aplicar_escaneo(resultado);
                                          return std::nullopt;
                                      });
}

void App::aplicar_escaneo(const ResultadoEscaneo& resultado)
{
    if (ventana_carga)
        ventana_carga->close();

    if (resultado.modo == QLatin1String("libre")) {
        m_prompts.informacion(root, titulo_cajas(),
                              QStringLiteral("No se detectaron unidades compatibles, Velmora For "
                                             "PS2 se abrirá en modo libre."));
        modo_libre = true;
        construir_ui_modo_libre();
        root->show();
        return;
    }

    modo_libre = false;
    unidades_detectadas = resultado.unidades;
    construir_ui_modo_unidad();
    for (const Partition& unidad : unidades_detectadas)
        combo_unidades->addItem(nombre_para_mostrar(*m_platform, unidad));
    combo_unidades->setCurrentIndex(0);
    on_unidad_seleccionada();
    root->show();
}

void App::_cambiar_modo()
{
    // Called from a button of the screen being destroyed: take the screen off at once and
    // delete it once the click has been handled.
    for (QFrame* pantalla : {frame_modo_unidad.data(), frame_modo_libre.data()}) {
        if (pantalla) {
            pantalla->hide();
            pantalla->deleteLater();
        }
    }
    frame_modo_unidad = nullptr;
    frame_modo_libre = nullptr;
    _centrar_ventana(root, 500, 350);
    construir_ui_seleccion();
}

} // namespace velmora
