#pragma once

#include "viewer/observable_flag.h"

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

class App;
class VisorDeArtes;

// One art category's pictures in a viewer: one thumbnail at a time, paging, saving the picture
// in view, and the selection flag that the viewer's downloads read.
class ArtFrame final : public QGroupBox
{
    Q_OBJECT

public:
    ArtFrame(QWidget* parent, const QString& titulo, const QString& categoria,
             const QStringList& lista_artes, QSize size, App& app, VisorDeArtes* visor);
    ~ArtFrame() override;

    // The URL in view when the slot has pictures and is selected.
    std::optional<QString> get_seleccion() const;

    void on_image_click();
    void descargar_arte();
    void actualizar_vista();
    void mostrar_siguiente();
    void mostrar_anterior();

    // Shows the result of a background load, unless the view has moved on since it started.
    // `url_fallida` is the URL whose load failed, or empty when `imagen` is the picture.
    void aplicar_carga(quint64 generacion, const QImage& imagen, const QString& url_fallida);

    QString categoria;
    QStringList lista_artes;
    int indice_actual = 0;
    QSize size;
    App* app = nullptr;
    VisorDeArtes* visor_instance = nullptr;
    BanderaObservable seleccionado_para_descarga;
    QPointer<QLabel> label_imagen;
    QPointer<QLabel> label_contador;
    QPointer<QPushButton> btn_descargar;
    QPointer<QCheckBox> chk_seleccionar;
    QPixmap photo_img;

private:
    // Starts the background load of one picture for the view numbered `generacion`.
    void cargar_imagen_thread(const QString& url, quint64 generacion);
    void actualizar_nombre_accesible();

    QString m_titulo;
    // Number of the latest view change; results of earlier ones are not shown.
    quint64 m_generacion = 0;
    // Number of the latest successful save, for the "¡Guardado!" timer.
    quint64 m_guardados = 0;
};

} // namespace velmora
