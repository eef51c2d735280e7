#include "viewer/art_frame.h"

#include "art/art_layout.h"
#include "art/catalogue_client.h"
#include "net/http_get.h"
#include "picture/picture_scaling.h"
#include "core/background_work.h"
#include "core/diagnostics.h"
#include "viewer/widget_helpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

namespace {

// The picture box: a label that reports left clicks. Its texts wrap inside the box also within
// a word, so that a long file name in "Error al cargar:" is read whole instead of being cut at
// both ends (a file name has no blank to wrap at).
class EtiquetaImagen final : public QLabel
{
public:
    using QLabel::QLabel;
    std::function<void()> al_pulsar;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && al_pulsar)
            al_pulsar();
        QLabel::mousePressEvent(event);
    }

    void paintEvent(QPaintEvent* event) override
    {
        if (text().isEmpty() || !pixmap().isNull()) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter pintor(this);
        pintor.setPen(palette().color(foregroundRole()));
        QTextOption opcion(alignment());
        opcion.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        pintor.drawText(QRectF(contentsRect()), text(), opcion);
    }
};

struct ResultadoCarga
{
    QImage imagen;
    QString error;
};

// Fetches, decodes and shrinks one picture, through the shared cache. Runs on a worker.
ResultadoCarga cargar_miniatura(const Settings& settings, CacheImagenes& cache, const QString& url,
                                QSize caja)
{
    if (std::optional<QImage> guardada = cache.buscar(url))
        return {*guardada, {}};
    const RespuestaHttp respuesta = http_get(
        settings, QUrl(url),
        LimitesGet{
            settings.picture_timeout, settings.picture_total_timeout, LIMITE_CUERPO_HTTP, {}});
    if (!respuesta.exitosa()) {
        return {{},
                respuesta.ok() ? QStringLiteral("HTTP %1").arg(respuesta.status) : respuesta.error};
    }
    const ImagenDecodificada miniatura = miniatura_desde_bytes(respuesta.body, caja);
    if (!miniatura.ok())
        return {{}, miniatura.error};
    cache.guardar(url, miniatura.imagen);
    return {miniatura.imagen, {}};
}

} // namespace

ArtFrame::ArtFrame(QWidget* parent, const QString& titulo, const QString& categoria_,
                   const QStringList& lista_artes_, QSize size_, const ContextoVisor& contexto_)
    : QGroupBox(titulo, parent), categoria(categoria_), lista_artes(lista_artes_), size(size_),
      contexto(contexto_), m_titulo(titulo)
{
    setObjectName(QStringLiteral("slot_") + categoria);
    auto* contenido = new QVBoxLayout(this);
    contenido->setContentsMargins(2, 2, 2, 2);
    contenido->setSpacing(0);

    if (lista_artes.isEmpty()) {
        // Half the sum of width and height: an empty wide slot keeps a sensible height.
        auto* caja = new QLabel(QStringLiteral("No disponible"), this);
        caja->setAlignment(Qt::AlignCenter);
        caja->setFixedSize(size.width(), (size.width() + size.height()) / 2);
        caja->setAccessibleName(QStringLiteral("%1: No disponible").arg(titulo));
        contenido->addSpacing(2);
        contenido->addWidget(caja, 0, Qt::AlignHCenter);
        contenido->addSpacing(2);
        return;
    }

    auto* imagen = new EtiquetaImagen(QStringLiteral("Cargando..."), this);
    imagen->setAlignment(Qt::AlignCenter);
    imagen->setWordWrap(true);
    imagen->setTextFormat(Qt::PlainText);
    imagen->setFixedSize(size);
    if (contexto.modo_app == MODO_OSDXMB)
        imagen->al_pulsar = [this] {
            on_image_click();
        };
    label_imagen = imagen;
    contenido->addSpacing(2);
    auto* fila_imagen = new QHBoxLayout();
    fila_imagen->setContentsMargins(2, 0, 2, 0);
    fila_imagen->addWidget(imagen);
    contenido->addLayout(fila_imagen);
    contenido->setAlignment(fila_imagen, Qt::AlignHCenter);

    auto* fila = new QHBoxLayout();
    fila->setSpacing(0);
    auto* anterior = new QPushButton(QStringLiteral("<"), this);
    anterior->setFixedWidth(ancho_en_caracteres(anterior, 3) + 12);
    anterior->setAccessibleName(QStringLiteral("Imagen anterior de %1").arg(titulo));
    label_contador = new QLabel(this);
    label_contador->setAlignment(Qt::AlignCenter);
    auto* siguiente = new QPushButton(QStringLiteral(">"), this);
    siguiente->setFixedWidth(ancho_en_caracteres(siguiente, 3) + 12);
    siguiente->setAccessibleName(QStringLiteral("Imagen siguiente de %1").arg(titulo));
    fila->addSpacing(1);
    fila->addWidget(anterior);
    fila->addSpacing(3);
    fila->addWidget(label_contador);
    fila->addSpacing(3);
    fila->addWidget(siguiente);
    fila->addSpacing(1);
    contenido->addSpacing(2);
    contenido->addLayout(fila);
    contenido->setAlignment(fila, Qt::AlignHCenter);
    connect(anterior, &QPushButton::clicked, this, &ArtFrame::mostrar_anterior);
    connect(siguiente, &QPushButton::clicked, this, &ArtFrame::mostrar_siguiente);

    btn_descargar = new QPushButton(QStringLiteral("Descargar"), this);
    connect(btn_descargar.data(), &QPushButton::clicked, this, &ArtFrame::descargar_arte);
    contenido->addSpacing(2);
    contenido->addWidget(btn_descargar, 0, Qt::AlignHCenter);

    chk_seleccionar = new QCheckBox(QStringLiteral("Seleccionar"), this);
    chk_seleccionar->setAccessibleName(QStringLiteral("Seleccionar %1").arg(titulo));
    contenido->addWidget(chk_seleccionar, 0, Qt::AlignHCenter);
    contenido->addSpacing(2);
    // The box writes the flag; a write by the program shows in the box without writing again.
    connect(chk_seleccionar.data(), &QCheckBox::toggled, this,
            [this](bool marcado) { seleccionado_para_descarga.set(marcado); });
    seleccionado_para_descarga.watch([this] {
        if (chk_seleccionar && chk_seleccionar->isChecked() != seleccionado_para_descarga.get()) {
            const QSignalBlocker bloqueo(chk_seleccionar);
            chk_seleccionar->setChecked(seleccionado_para_descarga.get());
        }
    });
    // The viewer hears of every write through the signal: it re-derives its whole-list button
    // and applies the exclusivity rule. A signal, not a pointer to the viewer: nothing here
    // outlives what it reaches.
    seleccionado_para_descarga.watch([this] { Q_EMIT seleccion_escrita(categoria); });

    photo_img = QPixmap();
    actualizar_vista();
}

ArtFrame::~ArtFrame() = default;

std::optional<QString> ArtFrame::get_seleccion() const
{
    if (lista_artes.isEmpty() || !seleccionado_para_descarga.get())
        return std::nullopt;
    return lista_artes.at(indice_actual);
}

void ArtFrame::on_image_click()
{
    if (lista_artes.isEmpty())
        return;
    Q_EMIT imagen_pulsada(categoria, lista_artes.at(indice_actual));
}

void ArtFrame::descargar_arte()
{
    if (lista_artes.isEmpty())
        return;
    Q_EMIT descarga_pedida(lista_artes.at(indice_actual));
}

void ArtFrame::confirmar_guardado()
{
    if (!btn_descargar)
        return;
    btn_descargar->setText(QStringLiteral("¡Guardado!"));
    // A second save within the 2 s starts the 2 s anew: only the latest timer resets the text.
    const quint64 guardado_numero = ++m_guardados;
    QTimer::singleShot(2000, btn_descargar.data(), [this, guardado_numero] {
        if (guardado_numero == m_guardados && btn_descargar)
            btn_descargar->setText(QStringLiteral("Descargar"));
    });
}

void ArtFrame::actualizar_vista()
{
    if (lista_artes.isEmpty())
        return;
    const QString url = lista_artes.at(indice_actual);
    photo_img = QPixmap();
    label_imagen->setPixmap(QPixmap());
    label_imagen->setText(QStringLiteral("Cargando..."));
    label_contador->setText(QStringLiteral("%1/%2").arg(indice_actual + 1).arg(lista_artes.size()));
    actualizar_nombre_accesible(QStringLiteral("cargando"));
    cargar_imagen_thread(url, ++m_generacion);
}

void ArtFrame::actualizar_nombre_accesible(const QString& estado)
{
    QString nombre = QStringLiteral("%1: imagen %2 de %3")
                         .arg(m_titulo)
                         .arg(indice_actual + 1)
                         .arg(lista_artes.size());
    if (!estado.isEmpty())
        nombre += QStringLiteral(", ") + estado;
    label_imagen->setAccessibleName(nombre);
}

void ArtFrame::cargar_imagen_thread(const QString& url, quint64 generacion)
{
    en_segundo_plano([settings = contexto.settings, cache = contexto.cache_imagenes, url,
                      caja = size, generacion, destino = QPointer<ArtFrame>(this)]() mutable {
        const ResultadoCarga r = cargar_miniatura(*settings, *cache, url, caja);
        if (!r.error.isEmpty())
            imprimir_diagnostico(
                QStringLiteral("Error al cargar imagen de %1: %2").arg(url, r.error));
        // Widgets belong to the UI thread; the slot is checked there, where it is destroyed.
        en_hilo_de_la_interfaz(
            [destino = std::move(destino), generacion, imagen = r.imagen, error = r.error, url] {
                if (destino)
                    destino->aplicar_carga(generacion, imagen, error.isEmpty() ? QString() : url);
            });
    });
}

void ArtFrame::aplicar_carga(quint64 generacion, const QImage& imagen, const QString& url_fallida)
{
    // A picture the user has paged away from would not match the counter.
    if (generacion != m_generacion || !label_imagen)
        return;
    if (!url_fallida.isEmpty()) {
        const QString archivo = nombre_archivo_de_url(url_fallida);
        photo_img = QPixmap();
        label_imagen->setPixmap(QPixmap());
        label_imagen->setText(QStringLiteral("Error al cargar:\n%1").arg(archivo));
        actualizar_nombre_accesible(QStringLiteral("error al cargar %1").arg(archivo));
        return;
    }
    photo_img = QPixmap::fromImage(imagen);
    label_imagen->setText(QString());
    label_imagen->setPixmap(photo_img);
    actualizar_nombre_accesible(QString());
}

void ArtFrame::mostrar_siguiente()
{
    if (lista_artes.isEmpty())
        return;
    indice_actual = int((indice_actual + 1) % lista_artes.size());
    actualizar_vista();
}

void ArtFrame::mostrar_anterior()
{
    if (lista_artes.isEmpty())
        return;
    indice_actual = int((indice_actual - 1 + lista_artes.size()) % lista_artes.size());
    actualizar_vista();
}

} // namespace velmora
