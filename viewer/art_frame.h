#pragma once

#include "viewer/observable_flag.h"
#include "viewer/viewer_host.h"

#include <QGroupBox>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace velmora {

// One art category's pictures in a viewer: one thumbnail at a time, paging, the selection flag
// that the viewer's downloads read. The slot knows no viewer: it tells whoever listens what the
// user did through its signals, and the viewer answers.
class ArtFrame final : public QGroupBox
{
    Q_OBJECT

public:
    ArtFrame(QWidget* parent, const QString& titulo, const QString& categoria,
             const QStringList& lista_artes, QSize size, const ContextoVisor& contexto);
    ~ArtFrame() override;

    // The URL in view when the slot has pictures and is selected.
    std::optional<QString> get_seleccion() const;

    void on_image_click();
    void descargar_arte();
    void actualizar_vista();
    void mostrar_siguiente();
    void mostrar_anterior();

    // After a save of the picture in view: "¡Guardado!" for 2 s.
    void confirmar_guardado();

    // Shows the result of a background load, unless the view has moved on since it started.
    // `url_fallida` is the URL whose load failed, or empty when `imagen` is the picture.
    void aplicar_carga(quint64 generacion, const QImage& imagen, const QString& url_fallida);

    QString categoria;
    QStringList lista_artes;
    int indice_actual = 0;
    QSize size;
    ContextoVisor contexto;
    BanderaObservable seleccionado_para_descarga;
    QPointer<QLabel> label_imagen;
    QPointer<QLabel> label_contador;
    QPointer<QPushButton> btn_descargar;
    QPointer<QCheckBox> chk_seleccionar;
    QPixmap photo_img;

Q_SIGNALS:
    // Every write of the selection flag, also one that leaves it as it was.
    void seleccion_escrita(const QString& categoria);
    // A left click on the picture (OSDXMB only), with the URL in view.
    void imagen_pulsada(const QString& categoria, const QString& url);
    // "Descargar": the picture in view is to be saved; confirmar_guardado() answers a success.
    void descarga_pedida(const QString& url);

private:
    // Starts the background load of one picture for the view numbered `generacion`.
    void cargar_imagen_thread(const QString& url, quint64 generacion);
    // The picture box's name for a screen reader: which picture, and whether it is loading or
    // failed, since the box's text says so only to the eye.
    void actualizar_nombre_accesible(const QString& estado);

    QString m_titulo;
    // Number of the latest view change; results of earlier ones are not shown.
    quint64 m_generacion = 0;
    // Number of the latest successful save, for the "¡Guardado!" timer.
    quint64 m_guardados = 0;
};

} // namespace velmora
